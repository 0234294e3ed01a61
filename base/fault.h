// The one error value of the program's own code: what went wrong, where,
// and with which file. Every room below app/ hands failures up in it; only
// app/ prints them. (The loader's, player's and driver's own calls keep their
// results and texts; a fault may carry one of those texts as its `what`.)
//
// One style throughout: a function that can fail returns false (or a null
// pointer) and fills *fault, when fault is not null, with why.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace base {

struct Fault {
  // What kind of failure a file met, for the readers whose texts are their
  // own ("is too large to be a module"): `other` for every other fault.
  // `stopped`: not a failure of the file: the work on it was cut short by a
  // stop the user asked for (Ctrl+C, Escape), and nothing is to be said.
  enum class Kind { other, cannot_open, folder, not_regular, too_large, cannot_read, cannot_write, stopped };

  Fault() = default;
  Fault(std::string what_, std::string where_ = "", std::string file_ = "")
      : what(std::move(what_)), where(std::move(where_)), file(std::move(file_)) {}

  std::string what;   // a phrase that follows the file's name: "is damaged: its header gives no tracks",
                      // "cannot be opened: No such file or directory"; or a whole sentence without a file
  std::string where;  // where in the file: "byte 12, in the header"; empty: the file as a whole
  std::string file;   // the file it is about: a path, or "standard output"; empty: none
  Kind kind = Kind::other;
  uint64_t size = 0;  // too_large: the file's size as far as it was read or known
  std::string cause;  // the system's word for it ("No space left on device"), where it gave one
};

// Fills *fault (when fault is not null) and returns false: `return fail(fault, {...});`.
inline bool fail(Fault* fault, Fault why) {
  if (fault) *fault = std::move(why);
  return false;
}

// "what (at where)": the fault after its file's name.
std::string fault_text(const Fault& fault);
// The line the program prints for it, without a line break:
// "vozivezivu: FILE what (at where)", or "vozivezivu: what" without a file.
std::string fault_line(const Fault& fault);

}  // namespace base
