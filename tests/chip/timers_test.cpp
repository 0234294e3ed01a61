// The chip's timers and status register, counted on its own sample clock:
// timer 1 steps every 4 frames (80 us), timer 2 every 16 (320 us).
#include <gtest/gtest.h>

#include <vector>

#include "chip/synth.h"

namespace {

using chip::Synth;

constexpr uint8_t kIrq = 0x80, kFlag1 = 0x40, kFlag2 = 0x20, kFlags = 0xE0;

// Frames until the status first shows `flag`, at most `limit`; limit + 1 if never.
size_t frames_until(Synth& s, uint8_t flag, size_t limit) {
  for (size_t n = 0; n <= limit; ++n) {
    if (s.status(0) & flag) return n;
    s.skip(1);
  }
  return limit + 1;
}

TEST(ChipTimers, OverflowAfterPresetStepsOfTheirPeriod) {
  struct Case {
    uint8_t preset_reg, preset, start, flag;
    size_t frames;
  };
  const Case cases[] = {
      {0x02, 0xFF, 0x01, kFlag1, 4},                                              // one 80 us step
      {0x02, 0xF0, 0x01, kFlag1, 16 * 4},   {0x02, 0x00, 0x01, kFlag1, 256 * 4},  // the longest: 20.6 ms
      {0x03, 0xFF, 0x02, kFlag2, 16},                                             // one 320 us step
      {0x03, 0x80, 0x02, kFlag2, 128 * 16}, {0x03, 0x00, 0x02, kFlag2, 256 * 16},
  };
  for (chip::ChipKind kind : {chip::ChipKind::opl2, chip::ChipKind::opl3}) {
    for (const auto& c : cases) {
      Synth s(kind);
      s.write(c.preset_reg, c.preset);
      s.write(0x04, c.start);
      EXPECT_EQ(frames_until(s, c.flag, 5000), c.frames)
          << "register " << int(c.preset_reg) << " preset " << int(c.preset);
      EXPECT_EQ(s.status(0) & kFlags, kIrq | c.flag);
    }
  }
}

TEST(ChipTimers, ControlRegisterStartsStopsMasksAndResets) {
  Synth s(chip::ChipKind::opl3);
  s.write(0x02, 0xF0);  // 64 frames
  s.write(0x03, 0xFF);  // 16 frames

  s.skip(5000);
  EXPECT_EQ(s.status(0) & kFlags, 0) << "timers run only when started";

  s.write(0x04, 0x43);  // both run, timer 1 masked
  s.skip(100);
  EXPECT_EQ(s.status(0) & kFlags, kIrq | kFlag2);

  s.write(0x04, 0x80 | 0x01);  // reset: the other bits of the write are ignored
  EXPECT_EQ(s.status(0) & kFlags, 0);
  s.skip(16);
  EXPECT_EQ(s.status(0) & kFlags, kIrq | kFlag2) << "the reset write neither stopped nor unmasked anything";

  // From here the clock is no longer on a step boundary: the step counter
  // runs on, so the first step of a timer started now comes in 1-4 frames.
  s.write(0x04, 0x00);  // both stop
  s.write(0x04, 0x80);
  s.write(0x04, 0x01);                                     // timer 1 alone, unmasked, from its preset
  EXPECT_EQ((frames_until(s, kFlag1, 200) - 1) / 4, 15u);  // 61-64 frames
  s.skip(1000);
  EXPECT_EQ(s.status(0) & kFlags, kIrq | kFlag1);

  // An overflow reloads the preset: the flag comes back after each period.
  s.write(0x04, 0x80);
  const size_t first = frames_until(s, kFlag1, 200);
  EXPECT_GE(first, 1u);
  EXPECT_LE(first, 64u);
  s.write(0x04, 0x80);
  EXPECT_EQ(frames_until(s, kFlag1, 200), 64u);  // now on a step boundary

  // Stopping keeps the flag; starting again counts from the preset.
  s.write(0x04, 0x00);
  s.write(0x04, 0x80);
  s.skip(1000);
  EXPECT_EQ(s.status(0) & kFlags, 0);
  s.write(0x02, 0xFE);
  s.write(0x04, 0x01);
  EXPECT_EQ((frames_until(s, kFlag1, 200) - 1) / 4, 1u);  // two steps: 5-8 frames
}

TEST(ChipTimers, StatusFamilyBitsAndSecondChip) {
  struct Case {
    chip::ChipKind kind;
    uint8_t low_bits;
  };
  for (const auto& c :
       {Case{chip::ChipKind::opl2, 0x06}, Case{chip::ChipKind::dual, 0x06}, Case{chip::ChipKind::opl3, 0x00}}) {
    Synth s(c.kind);
    EXPECT_EQ(s.status(0), c.low_bits) << int(c.kind);
    s.write(0x02, 0xFF);
    s.write(0x04, 0x21);
    s.skip(4);
    EXPECT_EQ(s.status(0), kIrq | kFlag1 | c.low_bits) << int(c.kind);
  }
  // The two chips of a dual card have timers of their own.
  Synth dual(chip::ChipKind::dual);
  dual.write(0x103, 0xFF);
  dual.write(0x104, 0x02);
  dual.skip(16);
  EXPECT_EQ(dual.status(0), 0x06);
  EXPECT_EQ(dual.status(1), kIrq | kFlag2 | 0x06);
  // The OPL3's timers are in its first bank only.
  Synth opl3(chip::ChipKind::opl3);
  opl3.write(0x102, 0xFF);
  opl3.write(0x104, 0x01);  // a four-operator setting, not a timer start
  opl3.skip(100);
  EXPECT_EQ(opl3.status(0), 0x00);
}

TEST(ChipTimers, ResetStopsTheTimersAndClearsTheFlags) {
  Synth s(chip::ChipKind::opl2);
  s.write(0x02, 0xFF);
  s.write(0x04, 0x01);
  s.skip(8);
  ASSERT_EQ(s.status(0) & kFlags, kIrq | kFlag1);
  s.reset();
  EXPECT_EQ(s.status(0), 0x06);
  s.skip(2000);
  EXPECT_EQ(s.status(0), 0x06);
}

}  // namespace
