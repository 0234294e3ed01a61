// --info for a RAD module: the module in a form a person reads at a glance,
// and its title.
#pragma once

#include <cstdio>
#include <string>

#include "base/fault.h"

struct DORIVU;

namespace playback {

// Prints the module read from `path` (header, description, instruments,
// order list, the patterns it uses) to `out`. False when the file is not a
// module that loads (then nothing is printed, and `fault` says why).
bool print_module_info(const char* path, std::FILE* out, base::Fault* fault);

// The title of the module in `path`, for a sound file's tags and the
// displays: the first line of its description that is not blank; empty
// without one.
std::string module_title(const std::string& path);

}  // namespace playback
