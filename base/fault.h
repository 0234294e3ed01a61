// The one error value of the program's own code: what went wrong, where,
// and with which file. Every room below app/ hands failures up in it; only
// app/ prints them. (The specified functions keep their own results and
// texts; a fault may carry one of those texts as its `what`.)
#pragma once

#include <string>

namespace base {

struct Fault {
  std::string what;   // a phrase that follows the file's name: "is damaged: its header gives no tracks",
                      // "cannot be opened: No such file or directory"; or a whole sentence without a file
  std::string where;  // where in the file: "byte 12, in the header"; empty: the file as a whole
  std::string file;   // the file it is about: a path, or "standard output"; empty: none
};

// "what (at where)": the fault after its file's name.
std::string fault_text(const Fault& fault);
// The line the program prints for it, without a line break:
// "vozivezivu: FILE what (at where)", or "vozivezivu: what" without a file.
std::string fault_line(const Fault& fault);

}  // namespace base
