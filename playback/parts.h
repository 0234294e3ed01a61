// The parts of the music a listener mutes and solos: the chip's parts
// (chip/synth.h: its channels, and in rhythm mode its five drums) and, while
// a MIDI song plays, the song's 16 MIDI channels.
//
// A MIDI channel is the chip parts that play its notes at each moment: the
// library's MIDI player announces each message before the FM driver acts on
// it (midi_msg_callback), so the key-on writes that follow a note-on (a
// voice's 0xB0 register, or a drum's bit in 0xBD) tell which part took the
// channel's note; the part then belongs to that channel until another
// channel's note takes it. A muted channel's parts are muted at the chip's
// output, as muted chip parts are: the registers, and the register log, are
// the same whatever is muted.
#pragma once

#include <atomic>
#include <cstdint>

#include "chip/synth.h"

namespace platform {
class Machine;
}

namespace playback {

inline constexpr int kMidiChannels = 16;

class Parts {
 public:
  // Starts following the machine's register writes and the MIDI player's
  // messages; once per machine is enough.
  void attach(platform::Machine& machine);
  // A new piece of music starts: a module, whose parts play no MIDI
  // channel, or a MIDI song, whose drums of rhythm mode play the drum
  // channel's notes (the FM driver's percussion is that channel's) and whose
  // other parts play no channel until they take a note.
  void begin_music(bool midi);
  // The parts muted: chip parts, and MIDI channels (bit c: channel c + 1).
  void set_muted(chip::PartMask chip_parts, uint16_t midi_channels);
  chip::PartMask muted_chip_parts() const { return chip_.load(std::memory_order_relaxed); }
  uint16_t muted_midi_channels() const { return midi_.load(std::memory_order_relaxed); }
  // The chip parts muted at this moment: those muted as such and those
  // playing a muted MIDI channel.
  chip::PartMask muted_now() const;
  // The MIDI channel (0-15) part `part` plays now, or -1.
  int channel_of(int part) const;
  // The MIDI channels that have played a note since begin_music, and the
  // chip parts that have been keyed on (a channel's key-on bit, a drum's in
  // rhythm mode).
  uint16_t channels_heard() const { return heard_.load(std::memory_order_relaxed); }
  chip::PartMask parts_keyed() const { return keyed_.load(std::memory_order_relaxed); }

  // What each MIDI channel plays now: its program and the keys held down
  // (at most kHeldKeys, lowest first; -1 after the last). Read with the
  // machine lock held, or from the thread that plays the song.
  static constexpr int kHeldKeys = 4;
  struct ChannelNow {
    int program = 0;
    int keys[kHeldKeys] = {-1, -1, -1, -1};
  };
  ChannelNow channel_now(int channel) const;

  // For the machine's listener and the player's hook.
  void message(int status, int data1, int data2);
  void write(uint16_t reg, uint8_t value);

 private:
  void take(int part);
  void keyed(int part);
  void apply();

  platform::Machine* machine_ = nullptr;
  std::atomic<chip::PartMask> chip_{0};
  std::atomic<uint16_t> midi_{0};
  std::atomic<uint16_t> heard_{0};
  std::atomic<chip::PartMask> keyed_{0};
  std::atomic<int8_t> channel_[chip::kParts] = {};
  int pending_ = -1;  // the channel of the note-on being played, or -1
  int program_[kMidiChannels] = {};
  uint8_t held_[kMidiChannels][128] = {};  // key held down (note-ons not yet ended)
  uint8_t rhythm_[2] = {0, 0};             // 0xBD of each bank or chip, as last written
};

// The program's one.
Parts& parts();

}  // namespace playback
