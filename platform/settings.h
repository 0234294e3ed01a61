// The program's own settings files, where a Linux user looks for them:
//
//   $XDG_CONFIG_HOME/vozivezivu/vozivezivu.cfg   (~/.config/... without it)
//   /etc/vozivezivu.cfg
//
// Both are read through the game library's settings functions, above its
// own file (the first of allegro.cfg beside the program, $ALLEGRO/allegro.cfg,
// ~/allegro.cfg, ~/.allegrorc, /etc/allegro.cfg, /etc/allegrorc): a key is
// taken from the user's file, else from /etc/vozivezivu.cfg, else from the
// library's file. The format is the library's: "[section]" lines,
// "key = value" lines, and comments on lines of their own starting with #.
//
// The library's parser cannot be trusted with every text (bytes that are not
// UTF-8 make it spin forever; it reads a device or a FIFO without end), so
// every one of these files is read and checked here first, before the
// library starts and reads its own: a regular file of at most
// kMaxSettingsBytes, well-formed UTF-8 without NUL bytes. The library is then
// handed only the program's files as checked text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/fault.h"

namespace platform {

// The largest settings file read (a settings file is a few hundred bytes).
constexpr size_t kMaxSettingsBytes = 64 * 1024;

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

// Lays the program's settings files, as checked by check_settings, over the
// library's configuration (as data, so that nothing is ever written back to
// them); a file refused by the check is left out. Call it once the library
// has started.
void load_settings();

// Reads and checks every settings file, the program's and the library's
// (call it before the library starts, which reads its own file then):
//   - each is a regular file of at most kMaxSettingsBytes, in UTF-8 without
//     NUL bytes (else: the file, the line, what is wrong);
//   - a value that ends in spaces, in the program's own files, or that holds
//     an inline comment ("388 ; base port"), in any file, is refused, since
//     the library would read the spaces or the comment as part of the value.
// False when a file is refused, with *fault naming the file, the line, the
// key and what to do. The files are read once; later calls give the same answer.
bool check_settings(base::Fault* fault);

}  // namespace platform
