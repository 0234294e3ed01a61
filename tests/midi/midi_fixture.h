// Test support for MIDI songs: the library started without a display (its
// timer on the machine clock), a card of a given kind, the sound system
// installed as the program installs it for a MIDI file, and every register
// write that reaches the chip with the frame it was made at.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/midi/smf_writer.h"

namespace miditest {

struct Write {
  int reg;
  int value;
  uint64_t frame;
};
std::ostream& operator<<(std::ostream& os, const Write& w);

// Operator offset and channel offset of FM voice 0-17.
int operator_offset(int voice);
int channel_offset(int voice);
// The voice whose 0xB0 register `reg` is, or -1.
int voice_of_key_register(int reg);

class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new card, the sound system installed for MIDI ('OPL '); false when the
  // installation failed.
  bool start(chip::ChipKind chip);
  // Writes the song, loads it with load_midi and starts it (no looping).
  // Register writes are recorded from here on.
  void play(const std::vector<Track>& tracks, int division = 96);
  // Moves the machine clock on, the player's interrupt running as it falls due.
  void run_seconds(double seconds);

  std::vector<Write> writes_;
  MIDI* midi_ = nullptr;
  bool recording_ = false;
};

}  // namespace miditest
