// --info: prints a loaded module in a form a person reads at a glance.
#pragma once

#include <cstdio>

struct DORIVU;

namespace app {

// Prints the module read from `path` (header, description, instruments,
// order list, the patterns it uses) to `out`. Returns 0, or 1 when the file
// is not a module that loads (then nothing but the failure line is printed).
int print_module_info(const char* path, std::FILE* out);

}  // namespace app
