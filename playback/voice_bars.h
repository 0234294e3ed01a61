// A MIDI song's bars: one frequency and one volume bar per FM voice.
//
// The voices' state is what the FM driver has set on the chip: a shadow of
// every register write (kept by VoiceRegisters from the machine's write
// listener) gives each voice its key-on bit, block, F-number and carrier
// level, and, while rhythm mode is on, the drums of channels 6 to 8.
//
// The bars (the visualiser's bar behaviour): a red frequency bar that
// restarts at the voice's pitch marker on every new note or pitch and then
// shrinks one column a frame, the marker column three per semitone; a grey
// volume bar that glides one column a frame toward the voice's level (0
// released, 64 loudest), and jumps up to it when a note is struck.
#pragma once

#include <atomic>
#include <cstdint>

#include "playback/bar_frame.h"
#include "playback/channel_bars.h"

namespace platform {
class Machine;
}

namespace playback {

constexpr int kMidiMaxVoices = 18;

// What one voice shows.
struct MidiVoice {
  bool keyed = false;   // a note (or, on channels 6-8 in rhythm mode, a drum) is keyed
  int level = 0;        // 0 (released or silent) to 64 (loudest)
  int pitch_x = 0;      // the marker's column: 3 per semitone, key 12 at 0
  uint32_t starts = 0;  // counts key-on writes: a change restarts the frequency bar
};

// The register shadow. Writes arrive on whichever thread writes the chip;
// the frame loop reads without a lock (a frame may show two writes apart).
class VoiceRegisters {
 public:
  // Starts following the machine's register writes; once per machine is
  // enough (the listener stays for the program's life).
  void attach(platform::Machine& machine);
  void write(uint16_t reg, uint8_t value);
  // The chip was reset without writes (a register stream's fresh chip):
  // every register 0.
  void clear();
  // The state of voice 0-17 as the registers hold it now.
  MidiVoice voice(int v) const;

 private:
  std::atomic<uint8_t> regs_[0x200] = {};
  std::atomic<uint32_t> key_ons_[kMidiMaxVoices] = {};  // per voice: key-on writes to 0xB0+c
  std::atomic<uint32_t> drum_hits_[3] = {};             // channels 6-8: drum keys set in 0xBD
  bool attached_ = false;
};

VoiceRegisters& voice_registers();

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

}  // namespace playback
