// Input files that can be read only once: standard input ("-" or
// /dev/stdin), a process substitution (<(...), /dev/fd/N) or a named pipe.
//
// Every reader of a music file opens it by name, some of them more than once
// (the probe for "MThd", the loader, the title, the cause of a failure); a
// pipe would give each of them only what the one before left. So such an
// input is read into memory once, as a file of its own with the same
// contents, which every later open reads from its start like any file.
#pragma once

#include <string>
#include <vector>

#include "base/fault.h"

namespace app {

// The most an input from a pipe may hold: far more than any module or MIDI
// song.
constexpr size_t kMaxPipedInput = 64u << 20;

// Reads each input of `files` that is not a regular file or a folder into
// memory and puts the copy where its name points: "-" becomes "/dev/stdin",
// standard input and /dev/fd/N are replaced by the copy under the same
// number, and a named pipe's name by the copy's /dev/fd/N. False, with
// *fault naming the input and what went wrong, when one cannot be held.
bool hold_piped_inputs(std::vector<std::string>* files, base::Fault* fault);

}  // namespace app
