// What the playback engine's tests share: small modules built in memory, a
// stand-in MIDI driver that records the calls the player makes, and one log of
// those calls and of the register writes the chip receives, in order.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "module/dorivu.h"
#include "player/dorivu_player.h"
#include "tests/case_name.h"

namespace ptest {

enum class Ev { write, key_off, set_volume, set_pan };

struct Event {
  Ev kind;
  int a;  // register, or voice
  int b;  // value, volume or pan; 0 for key_off
  bool operator==(const Event& o) const { return kind == o.kind && a == o.a && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Event& e);

inline Event W(int reg, int value) { return {Ev::write, reg, value}; }
inline Event KeyOff(int voice) { return {Ev::key_off, voice, 0}; }
inline Event Vol(int voice, int vol) { return {Ev::set_volume, voice, vol}; }
inline Event Pan(int voice, int pan) { return {Ev::set_pan, voice, pan}; }

// Everything the chip and the stand-in driver received since the last clear.
extern std::vector<Event> events;
// The machine frame at which each stand-in driver call was made.
extern std::vector<uint64_t> call_frames;

// The stand-in driver: records key_off, set_volume and set_pan, writes nothing.
extern MIDI_DRIVER fake_driver;
// The program's FM driver, installed once for the whole test binary.
MIDI_DRIVER* real_driver();

// An instrument whose eleven bytes are base, base+1, ... in the record's order
// (c0, m0, c1, m1, c2, m2, c3, m3, cm, c4, m4).
DORIVUInst numbered_inst(uint8_t base);

// A small module: 32 empty patterns, an order list, instruments by number.
class Song {
 public:
  explicit Song(const std::vector<uint8_t>& orders, uint8_t speed = 1, uint8_t slow_timer = 0);
  Song(const Song&) = delete;
  Song& operator=(const Song&) = delete;

  // Defines the file's instrument `number` (1-31).
  Song& inst(int number, const DORIVUInst& record);
  // One cell. `inst` is the file's instrument number 0-31.
  Song& cell(int pattern, int ch, int line, int note, int octave, int inst, int cmd = 0, int value = 0);
  DORIVU* get();

 private:
  DORIVU m_{};
  std::vector<DORIVUInst> insts_;
  std::vector<DORIVUOrder> orders_;
  std::vector<DORIVUPattern> pats_;
};

// Every test starts with a fresh machine (an OPL3 card, clock 0, no timers),
// the player's state as at program start, the stand-in driver installed and
// the event log empty.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls the timer callback n times; returns the tick numbers (1-based) on
  // which a line was played.
  std::vector<int> ticks(int n);
  // Only the register writes among the events.
  static std::vector<Event> writes();
  static void clear() {
    events.clear();
    call_frames.clear();
  }
};

}  // namespace ptest
