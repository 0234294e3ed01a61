// What the program reads from a Standard MIDI File by itself (the library's
// load_midi reads the file for playing): the file's mark, and a summary of
// its tracks for --info and for the start of a song.
//
// File layout: a header chunk "MThd" (length 6: format, number of tracks,
// division: ticks a beat, or with bit 15 set SMPTE frames a second as a
// negative high byte and ticks a frame), then one chunk "MTrk" per track:
// events, each a variable-length delta time (seven bits a byte, at most
// four bytes) and a channel message (running status allowed), a system
// exclusive message (F0/F7, length, data) or a meta event (FF, type, length,
// data; type 2F ends the track, 51 sets the tempo in microseconds a beat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace app {

constexpr int kMidiDrumChannel = 9;  // MIDI channel 10

// True when the file at `path` can be opened and starts with "MThd".
bool is_midi_file(const char* path);

struct MidiSummary {
  int format = 0;
  int tracks = 0;
  int division = 0;    // ticks a beat; 0 for SMPTE timing
  int smpte_fps = 0;   // SMPTE timing: frames a second (24, 25, 29, 30)
  int smpte_ticks = 0; // and ticks a frame
  std::vector<std::pair<uint64_t, uint32_t>> tempos;  // (tick, microseconds a beat), in track order
  uint64_t end_tick = 0;                              // the latest end of a track
  struct Channel {
    long notes = 0;
    std::vector<bool> programs = std::vector<bool>(128);  // program changes seen
    std::vector<bool> keys = std::vector<bool>(128);      // keys struck
  } channels[16];
};

// Adds one track's events (the data after its "MTrk" header) to `out`.
// False when the track is damaged (what was read before stays counted).
bool summarize_track(const uint8_t* data, size_t length, MidiSummary* out);

// A whole file's bytes; false when they are not a complete Standard MIDI File.
bool summarize_midi_file(const std::vector<uint8_t>& bytes, MidiSummary* out);

// The song's length: its ticks through the tempo map (120 beats a minute until
// the first tempo event), or the SMPTE frames.
double midi_seconds(const MidiSummary& song);

// --info for a MIDI file: its format, tracks, timing, length, and per
// channel the notes and the General MIDI programs it plays, by number and
// name (channel 10: the drum keys). Returns 0, or 1 when the file is not a
// Standard MIDI File that reads completely (nothing is printed then).
int print_midi_info(const char* path, std::FILE* out);

}  // namespace app
