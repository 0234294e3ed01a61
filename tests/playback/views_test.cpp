// The views' pieces that need no music playing: where a scope's trace
// starts, and a pattern cell as a tracker writes it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module/dorivu.h"
#include "playback/pattern.h"
#include "playback/scope.h"

namespace {

TEST(Scope, ATraceStartsAtTheLastRisingZeroCrossingThatLeavesRoomForIt) {
  // A sine of period 100 samples starting at phase 30: it rises through zero
  // at 70, 170, 270, ...
  std::vector<int16_t> wave(1024);
  for (size_t i = 0; i < wave.size(); ++i)
    wave[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * (static_cast<double>(i) + 30) / 100));
  const size_t at = playback::trigger_point(wave.data(), wave.size(), 256);
  EXPECT_LE(at, wave.size() - 256);
  EXPECT_GE(wave[at], 0);
  EXPECT_LT(wave[at - 1], 0);
  EXPECT_GT(at, wave.size() - 256 - 100) << "not the last crossing";
  // The chip's floor (0 and -1) and silence never trigger: the latest start.
  std::vector<int16_t> floor(1024);
  for (size_t i = 0; i < floor.size(); ++i) floor[i] = static_cast<int16_t>(-(static_cast<int>(i) % 2));
  EXPECT_EQ(playback::trigger_point(floor.data(), floor.size(), 256), floor.size() - 256);
  EXPECT_EQ(playback::trigger_point(floor.data(), 100, 256), 0u);
}

TEST(Pattern, CellsInTheTrackersNotation) {
  struct Case {
    DORIVUNote cell;
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      {{1, {0x4C, 0x1A}, 0x05}, "C-4 1 A05", "C-41A05"},  // note 12 of octave 4, instrument 1, effect A 05
      {{1, {0x31, 0x00}, 0x00}, "C#3 . ...", "C#3...."},
      {{1, {0x8F, 0xF3}, 0xFF}, "=== V 3FF", "===V3FF"},  // a key-off, instrument 31 (bit 7 of note[0])
      {{1, {0x00, 0x0F}, 0x02}, "--- . F02", "---.F02"},
      {{0, {0x4C, 0x1A}, 0x05}, "--- . ...", "---...."},  // no entry
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playback::cell_text(c.cell, false), c.text);
    EXPECT_EQ(playback::cell_text(c.cell, true), c.compact);
    EXPECT_EQ(playback::compact_cell(c.text), c.compact);
  }
}

}  // namespace
