// Reading the program's input files: every file the program reads (a module,
// a MIDI song, an IBK bank, a settings file, a register log) must be a
// regular file, and is read to a size cap, so that a device (/dev/zero), a
// FIFO nobody writes to or a link to either is refused with a line instead of
// filling the memory or blocking the program forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fault.h"

namespace files {

// Why a file was not read is a base::Fault: its `what` a phrase that follows
// the file's name ("is a FIFO, not a file", "cannot be opened: No such file
// or directory"), its `file` the path; the readers whose lines are fixed texts
// make their own from its `kind` (and `size`, `cause`).

// The whole file at `path`, at most `max_bytes` of it: false when it cannot
// be opened, is not a regular file (a folder, a FIFO, a device, a socket),
// is longer than `max_bytes` or cannot be read. Never blocks on a FIFO, never
// reads more than max_bytes + 1 bytes.
bool read_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>* bytes, base::Fault* fault);

// The first `count` bytes of the file (fewer when it is shorter), with the
// same refusals apart from the size: for a look at a file's first bytes.
bool read_head(const std::string& path, size_t count, std::vector<uint8_t>* bytes, base::Fault* fault);

// The same checks without reading, for a file that another reader (the game
// library) then opens by its name: it exists, is a regular file and is at
// most `max_bytes` long.
bool check_file(const std::string& path, size_t max_bytes, base::Fault* fault);

}  // namespace files

namespace files {

// True when `a` and `b` name one file (through links, or as two hard links
// of one); false when either does not exist.
bool same_file(const std::string& a, const std::string& b);

// An output that appears whole or not at all. A regular file, or a path
// where nothing is yet, is written under a temporary name beside it
// (".NAME.XXXXXX.EXT" in the same folder, so that the rename cannot cross a
// file system) and renamed over it by commit(), after its data are on the
// disk; until then the old file stays as it was. Anything else (a device,
// a FIFO) is written in place, and never removed. Destroyed without commit(),
// the temporary file goes, and nothing else.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile() { discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Makes the temporary file (mode as a new file gets under the umask), or
  // finds that `path` is to be written in place. False (why in *fault) when
  // the temporary file cannot be made.
  bool open(const std::string& path, base::Fault* fault);
  // Where the writer writes: the temporary file, or the path itself.
  const std::string& write_path() const { return in_place_ ? path_ : temp_; }
  bool in_place() const { return in_place_; }
  // Once the writer has closed the file without an error: its data flushed
  // to the disk and the file renamed over the output. False (why in *fault)
  // when either fails; the temporary file is then removed.
  bool commit(base::Fault* fault);
  // Removes the temporary file (nothing at all for an output written in place).
  void discard();

 private:
  std::string path_;
  std::string temp_;
  bool in_place_ = false;
};

}  // namespace files
