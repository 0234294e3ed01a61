// Live sound through SDL's test drivers: "disk" writes what the device is
// given to a file, "dummy" plays into nothing in real time; an unknown driver
// name stands for a machine without a sound device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/audio.h"
#include "platform/platform.h"
#include "song.h"

namespace {

constexpr uint64_t kRate = audio::kChipRate;

void wait_for_frames(uint64_t frames) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (platform::machine().frames() < frames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class LiveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    test_song::stop();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
  }
};

// At the chip's own rate the device gets the chip's frames as they are; at
// another rate, the same filter as a file render makes the same samples; at
// another volume, the same scaled samples.
TEST_F(LiveTest, TheDiskDeviceGetsTheSameSamplesAsARender) {
  const struct {
    int rate;
    double volume;
  } cases[] = {{audio::kChipRate, 100}, {48000, 100}, {audio::kChipRate, 50}};
  for (const auto& [rate, volume] : cases) {
    SCOPED_TRACE(std::to_string(rate) + " Hz, volume " + std::to_string(volume));
    const std::string disk = test_song::scratch("live.raw");
    const std::string file = test_song::scratch("render.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);  // as fast as the machine goes

    test_song::start();
    {
      audio::LiveOutput live(platform::machine());
      live.set_volume(volume);
      audio::LiveOutput::Settings settings;
      settings.rate = rate;
      ASSERT_TRUE(live.start(settings));
      ASSERT_TRUE(live.has_device());
      EXPECT_EQ(live.device_rate(), rate);
      EXPECT_TRUE(platform::machine().clock_owned_by_renderer());
      wait_for_frames(2 * kRate);
      live.stop();
      EXPECT_FALSE(platform::machine().clock_owned_by_renderer());
    }
    test_song::stop();

    test_song::start();
    test_song::FileRequest req;
    req.path = file;
    req.format = audio::FileFormat::raw;
    req.rate = rate;
    req.volume_percent = volume;
    req.max_music_frames = 2 * kRate;
    req.fade_frames = 1;  // no release tail
    ASSERT_TRUE(test_song::render_file(req, audio::RenderHooks{}).ok);
    test_song::stop();

    const auto live_bytes = test_song::from_first_sound(test_song::read_bytes(disk));
    const auto render_bytes = test_song::from_first_sound(test_song::read_bytes(file));
    ASSERT_GE(live_bytes.size(), 2u * rate * 4 - 4096 * 4);
    // The render's faded last frame reaches back through the filter.
    const size_t n = std::min(live_bytes.size(), render_bytes.size() - 2048 * 4);
    ASSERT_GT(n, static_cast<size_t>(rate) * 4);
    const auto diff =
        std::mismatch(live_bytes.begin(), live_bytes.begin() + static_cast<std::ptrdiff_t>(n), render_bytes.begin());
    EXPECT_EQ(diff.first - live_bytes.begin(), static_cast<std::ptrdiff_t>(n)) << "first differing byte";
  }
}

TEST_F(LiveTest, AResampledDeviceStreamKeepsTime) {
  const std::string disk = test_song::scratch("live48.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  test_song::start();
  audio::LiveOutput live(platform::machine());
  audio::LiveOutput::Settings settings;
  settings.rate = 48000;
  ASSERT_TRUE(live.start(settings));
  EXPECT_EQ(live.device_rate(), 48000);
  wait_for_frames(kRate);
  // Small enough that the music stops within 50 ms of being told to.
  EXPECT_GT(live.latency_seconds(), 0.0);
  EXPECT_LT(live.latency_seconds(), 0.050);
  live.stop();
  // Every device frame came from the chip's frames at 48000/49716 of them;
  // the chip is ahead by what the resampler holds and what waits for the
  // next block, which the latency counts (with the last block).
  const double device_frames = static_cast<double>(live.stats().device_frames);
  const double chip_frames = static_cast<double>(platform::machine().frames());
  const double ahead = chip_frames * 48000 / kRate - device_frames;
  EXPECT_GE(ahead, 0.0);
  EXPECT_NEAR(ahead, live.latency_seconds() * 48000 - live.buffer_frames(), 2.0);
  EXPECT_GE(test_song::read_bytes(disk).size() / 4.0, device_frames);  // the device got them all
}

TEST_F(LiveTest, AfterStopNothingMovesTheClock) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test_song::start();
  audio::LiveOutput live(platform::machine());
  ASSERT_TRUE(live.start());
  ASSERT_TRUE(live.has_device());
  EXPECT_FALSE(live.start());  // already running
  wait_for_frames(kRate / 10);
  live.stop();
  const uint64_t frames = platform::machine().frames();
  const unsigned ticks = test_song::ticks();
  // The device thread's processor time is kept when the thread has ended.
  const double cpu = live.stats().callback_cpu_seconds;
  EXPECT_GT(cpu, 0.0);
  EXPECT_GT(ticks, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(platform::machine().frames(), frames);
  EXPECT_EQ(test_song::ticks(), ticks);
  EXPECT_GT(live.stats().callbacks, 0u);
  EXPECT_EQ(live.stats().callback_cpu_seconds, cpu);
}

TEST_F(LiveTest, WithoutADeviceOneLineAndTheMusicGoesOnInRealTime) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  test_song::start();
  audio::LiveOutput live(platform::machine());
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(live.start());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(live.has_device());
  EXPECT_NE(said.find("no sound device"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line
  // The clock follows the wall clock: rest() now waits instead of moving it.
  const auto t0 = std::chrono::steady_clock::now();
  platform::machine().rest(200);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The clock's thread moves the music on, never ahead of the wall clock (on
  // a busy machine it may get to run late: it is waited for).
  const auto deadline = t0 + std::chrono::seconds(10);
  while (platform::machine().frames() <= kRate / 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  live.stop();
  const double since_start = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(waited, 0.2);
  EXPECT_GT(platform::machine().frames(), kRate / 10);
  EXPECT_LE(static_cast<double>(platform::machine().frames()), since_start * kRate);
  EXPECT_GT(test_song::ticks(), 3u);
}

}  // namespace
