// The player on the machine clock: ticks on their exact frames over an hour,
// each callback run atomic against the main flow, never re-entered, never
// run again once removed.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "tests/player/player_fixture.h"

namespace ptest {
namespace {

using platform::Machine;

// The frame before which the n-th tick (n from 1) of a period installed at frame 0 runs.
uint64_t tick_frame(uint64_t n, uint64_t period) {
  const uint64_t due = n * period * Machine::kFrameRate;
  return (due + Machine::kTimerClock - 1) / Machine::kTimerClock;
}

// A clock driven from another thread, the way the sound device drives it.
class ClockThread {
 public:
  ClockThread()
      : thread_([this] {
          while (!done_) platform::machine().advance(256);
        }) {}
  ~ClockThread() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The machine's guarantee for every timer callback, shown on the player's:
// no drift however long the music plays.
class TicksLandOnTheirExactFramesForAnHour : public PlayerTest, public ::testing::WithParamInterface<int> {};

TEST_P(TicksLandOnTheirExactFramesForAnHour, AtTheModulesRate) {
  const uint8_t slow = static_cast<uint8_t>(GetParam());
  const uint64_t period = slow ? 62799 : 23863;
  SCOPED_TRACE(period);
  platform::CardConfig none;
  none.chip = chip::ChipKind::none;
  platform::machine().configure(none);
  // Speed 1 and a volume slide on every line: one set_volume call per tick.
  Song song({0}, 1, slow);
  for (int l = 0; l < 64; ++l) song.cell(0, 0, l, 0, 0, 0, 10, 0);
  call_frames.reserve(200000);
  events.reserve(200000);
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);

  const size_t hour = 3600u * Machine::kFrameRate;
  for (size_t done = 0; done < hour;) {
    const size_t n = std::min<size_t>(hour - done, 7919);  // chunk ends fall everywhere
    platform::machine().advance(n);
    done += n;
  }
  uint64_t expected = 0;
  while (tick_frame(expected + 1, period) < hour) ++expected;
  ASSERT_EQ(call_frames.size(), expected);
  for (size_t i = 0; i < call_frames.size(); ++i) {
    ASSERT_EQ(call_frames[i], tick_frame(i + 1, period)) << "tick " << i + 1;
  }
  EXPECT_EQ(song.get()->cur_line, expected % 64);
}
INSTANTIATE_TEST_SUITE_P(NormalAndSlow, TicksLandOnTheirExactFramesForAnHour, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "slow" : "normal"; });

TEST_F(PlayerTest, StopIsNeverInterleavedWithACallbackRun) {
  if (!real_driver()) GTEST_SKIP() << "no FM driver";
  midi_driver = real_driver();
  Song song({0}, 1);
  for (int l = 0; l < 64; ++l)
    for (int ch = 0; ch < 9; ++ch) song.cell(0, ch, l, 0, 0, 0, 3, 0);  // every channel keyed on every line
  events.reserve(1 << 20);
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);
  constexpr int kRounds = 300;
  {
    ClockThread clock;
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(dorivu_stop(), 0);
      ASSERT_EQ(dorivu_resume(), 0);
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // The callback only keys on; dorivu_stop's key-offs (bit 5 clear) must
  // arrive as one unbroken run of 0xB0 to 0xB8.
  const auto w = writes();
  int runs = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    const bool key_off = w[i].a >= 0xB0 && w[i].a <= 0xB8 && !(w[i].b & 0x20);
    if (!key_off) continue;
    ASSERT_LE(i + 9, w.size());
    for (int v = 0; v < 9; ++v) {
      ASSERT_EQ(w[i + v].a, 0xB0 + v) << "write " << i + v;
      ASSERT_EQ(w[i + v].b & 0x20, 0) << "write " << i + v;
    }
    ++runs;
    i += 8;
  }
  EXPECT_EQ(runs, kRounds);
}

TEST_F(PlayerTest, ARemovedCallbackNeverRunsAgain) {
  Song song({0}, 1);
  for (int l = 0; l < 64; ++l) song.cell(0, 0, l, 0, 0, 0, 10, 0);
  ASSERT_EQ(dorivu_play(song.get(), 1), 0);
  ClockThread clock;
  for (;;) {
    {
      std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
      if (events.size() >= 5) break;
    }
    std::this_thread::yield();
  }
  ASSERT_EQ(dorivu_play(nullptr, 0), -1);
  size_t after_removal;
  {
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    after_removal = events.size();
  }
  const uint64_t frame = platform::machine().frames();
  while (platform::machine().frames() < frame + 10 * tick_frame(1, 23863)) std::this_thread::yield();
  std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
  EXPECT_EQ(events.size(), after_removal);
}

TEST_F(PlayerTest, ATickArrivingDuringACallbackRunIsPlayedAfterIt) {
  Song song({0}, 1);
  for (int l = 0; l < 64; ++l) song.cell(0, 0, l, 0, 0, 0, 1, 1);  // slide up 1 on every line
  for (auto& fx : rad_effects) fx.command = 255;
  adl_channels[0] = {400, 4, 400, 64};
  bool nested = false;
  platform::machine().add_write_listener([&nested](uint16_t, uint8_t, uint64_t) {
    if (nested) return;
    nested = true;
    dorivu_music_handler();  // a second tick in the middle of the first one's writes
  });
  dorivu_play(song.get(), 1);
  dorivu_music_handler();
  EXPECT_EQ(writes(), (std::vector<Event>{W(0xA0, 0x91), W(0xB0, 0x31), W(0xA0, 0x92), W(0xB0, 0x31)}));
  EXPECT_EQ(song.get()->cur_line, 2);
}

}  // namespace
}  // namespace ptest
