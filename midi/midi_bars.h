// The window's picture for a MIDI song: one frequency and one volume bar per
// FM voice, and the song's position.
//
// The voices' state is what the FM driver has set on the chip: a shadow of
// every register write (kept by VoiceRegisters from the machine's write
// listener) gives each voice its key-on bit, block, F-number and carrier
// level, and, while rhythm mode is on, the drums of channels 6 to 8.
//
// Picture (320x200, the visualiser's palette and bar behaviour):
//   frequency area from row 0: voice i in a band of 6 rows (9 voices) or 4
//                  rows (18 voices); a red bar that restarts at the voice's
//                  pitch marker on every new note or pitch and then shrinks one
//                  column a frame; the marker column is three per semitone
//   volume area below it: a grey bar per voice that glides one column a
//                  frame toward the voice's level (0 released, 64 loudest),
//                  and jumps up to it when a note is struck
//   right edge of row 0: the card ("OPL2", "OPL2 x2", "OPL3")
//   rows 172-197   "Voices: N", "Time: m:ss / m:ss", "Beat: N"
#pragma once

#include <allegro.h>

#include <atomic>
#include <cstdint>

#include "screen/visualiser.h"

namespace platform {
class Machine;
}

namespace app {

constexpr int kMidiMaxVoices = 18;

// What one voice shows.
struct MidiVoice {
  bool keyed = false;      // a note (or, on channels 6-8 in rhythm mode, a drum) is keyed
  int level = 0;           // 0 (released or silent) to 64 (loudest)
  int pitch_x = 0;         // the marker's column: 3 per semitone, key 12 at 0
  uint32_t starts = 0;     // counts key-on writes: a change restarts the frequency bar
};

// The register shadow. Writes arrive on whichever thread writes the chip;
// the frame loop reads without a lock (a frame may show two writes apart).
class VoiceRegisters {
 public:
  // Starts following the machine's register writes; once per machine is
  // enough (the listener stays for the program's life).
  void attach(platform::Machine& machine);
  void write(uint16_t reg, uint8_t value);
  // The state of voice 0-17 as the registers hold it now.
  MidiVoice voice(int v) const;

 private:
  std::atomic<uint8_t> regs_[0x200] = {};
  std::atomic<uint32_t> key_ons_[kMidiMaxVoices] = {};  // per voice: key-on writes to 0xB0+c
  std::atomic<uint32_t> drum_hits_[3] = {};             // channels 6-8: drum keys set in 0xBD
  bool attached_ = false;
};

VoiceRegisters& voice_registers();

// The song's position as the window shows it.
struct MidiPosition {
  long seconds = 0;        // played so far (the library's midi_time)
  long length = 0;         // the song's length in seconds
  long beat = 0;           // the library's midi_pos; negative when stopped
  int voices = 0;          // FM voices in use: 9 or 18
  const char* card = "";   // "OPL2", "OPL2 x2" or "OPL3"
};

// The voices' bars from one frame to the next.
class VoiceBars {
 public:
  VoiceBars() { reset(); }
  // Bars empty, volume bars at 64, as the visualiser starts them.
  void reset();
  // One frame of `count` voices: returns what the frame shows, then moves the
  // bars one step. A note struck since the last frame lifts its volume bar to
  // its level at once (MIDI notes are often shorter than the glide), and a new
  // note or pitch restarts its frequency bar at the marker; then each volume
  // bar glides one column toward the level and each frequency bar shrinks one
  // column. Markers stay inside a picture `screen_w` columns wide.
  const BarFrame& step(const MidiVoice* voices, int count, int screen_w);

 private:
  Bars freq_bars_[kMidiMaxVoices];
  Bars level_bars_[kMidiMaxVoices];
  uint32_t shown_starts_[kMidiMaxVoices];
  BarFrame frame_;
};

// One frame into buffer (already cleared): volume bars, frequency markers,
// frequency bars, texts.
void draw_midi_frame(BITMAP* buffer, const BarFrame& frame, const MidiPosition& pos, int screen_w);

}  // namespace app
