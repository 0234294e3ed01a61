// --info for a Standard MIDI File, and the file's mark. The file is read by
// the program's own reader (midi/smf_reader.h), as for playback.
#pragma once

#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fault.h"
#include "midi/smf_reader.h"

namespace midi {

// True when a file's first `size` bytes start with "MThd": a Standard MIDI File.
bool is_midi_data(const uint8_t* head, size_t size);

// The General MIDI name of program 0-127 ("Rock Organ"); "" for others.
const char* program_name(int program);

// --info for a MIDI file: its format, tracks, timing, length, and per
// channel the notes and the General MIDI programs it plays, by number and
// name (channel 10: the drum keys), as the program's reader finds it
// (midi/smf_reader.h: repaired where it can be, with a line on standard
// error saying what was repaired). False when the file cannot be read
// safely (then nothing is printed, and `fault` says why).
bool print_midi_info(const char* path, std::FILE* out, base::Fault* fault);

// The song's title in UTF-8: its first track's name, without surrounding
// quote marks; empty without one (or when the file cannot be read).
std::string song_title(const std::string& path);
// The song's copyright notice in UTF-8, for the copyright tag; empty without one.
std::string song_copyright(const std::string& path);
// The same, of a song already read.
std::string song_title(const Summary& song);
std::string song_copyright(const Summary& song);

}  // namespace midi
