// --info: prints a loaded module in a form a person reads at a glance.
#pragma once

#include <cstdio>
#include <string>

struct DORIVU;

namespace app {

// Prints the module read from `path` (header, description, instruments,
// order list, the patterns it uses) to `out`. Returns 0, or 1 when the file
// is not a module that loads (then nothing but the failure line is printed).
int print_module_info(const char* path, std::FILE* out);

// The title of the music in `path`, for a sound file's tags and the
// displays, in UTF-8: the first line of a RAD module's description that is
// not blank (from its DOS code page), a MIDI file's track name (the first
// track's), without surrounding quote marks; else the file's name without
// its folder.
std::string music_title(const std::string& path);
// A MIDI file's copyright notice, for the copyright tag; "" without one.
std::string music_copyright(const std::string& path);

}  // namespace app
