// The program's own settings files, where a Linux user looks for them:
//
//   $XDG_CONFIG_HOME/vozivezivu/vozivezivu.cfg   (~/.config/... without it)
//   /etc/vozivezivu.cfg
//
// Both are read through the game library's settings functions, above its
// own files (allegro.cfg beside the program, ~/.allegrorc, /etc/allegrorc):
// a key is taken from the user's file, else from /etc/vozivezivu.cfg, else
// from the library's files. The format is the library's: "[section]" lines,
// "key = value" lines, and comments on lines of their own starting with #.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's settings files that exist, the user's first.
std::vector<std::string> settings_files();

// Where the key `key` of section `section` is set: the first of the
// program's settings files that sets it, else "the game library's settings
// (allegro.cfg or ~/.allegrorc)".
std::string settings_file_of(const std::string& section, const std::string& key);

// The same with the line: "FILE line N, key KEY" for the program's own
// files, else "the game library's settings (allegro.cfg or ~/.allegrorc),
// key KEY". For messages about a bad value.
std::string setting_place(const std::string& section, const std::string& key);

// Lays the program's settings files over the library's configuration (as
// data, so that nothing is ever written back to them). Call it once the
// library has started.
void load_settings();

// Checks the settings the program reads (sections "sound" and "emulator"):
// a value that ends in spaces, in the program's own files, or that holds an
// inline comment ("388 ; base port"), in any file, is refused, since the
// library would read the spaces or the comment as part of the value. Empty
// when all is well, else one line naming the file, the key and what to do.
std::string check_settings();

}  // namespace platform
