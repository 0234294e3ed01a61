// The music's texts as every display and the console write them: a file's
// name without its folder, a title, and a time played.
#pragma once

#include <string>

namespace base {

// "demo.rad" for "music/demo.rad": the path after its last '/'.
std::string base_name(const std::string& path);
// ".wav" for "out/Song.WAV": the file name's last dot and what follows it,
// in lower case; "" when the name has no dot.
std::string extension(const std::string& path);

// The text without the spaces around it.
std::string trimmed(const std::string& text);
// A title written in quote marks ("Song", 'Song') is the text inside them,
// trimmed; any other text stays as it is.
std::string unquoted(const std::string& title);

// Whole seconds as "m:ss" ("0:07", "75:00" is "1:15:00"): "h:mm:ss" from an
// hour on. Fractions are cut, not rounded; a negative time shows as 0:00.
std::string clock_text(double seconds);

}  // namespace base
