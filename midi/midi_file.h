// --info for a Standard MIDI File, and the file's mark. The file is read by
// the program's own reader (midi/smf_reader.h), as for playback.
#pragma once

#include <cstdio>
#include <string>

namespace midi {

// True when the file at `path` can be opened and starts with "MThd".
bool is_midi_file(const char* path);

// --info for a MIDI file: its format, tracks, timing, length, and per
// channel the notes and the General MIDI programs it plays, by number and
// name (channel 10: the drum keys), as the program's reader finds it
// (midi/smf_reader.h: repaired where it can be, with a line on standard
// error saying what was repaired). Returns 0, or 1 when the file cannot be
// read safely (then nothing is printed; midi_failure_line says why).
int print_midi_info(const char* path, std::FILE* out);

// Why the MIDI file `path` cannot be read safely, by the program's reader:
// "vozivezivu: PATH is damaged: ... (at byte 12, in the header)"; one line,
// no line break; empty when it reads.
std::string midi_failure_line(const std::string& path);

}  // namespace midi
