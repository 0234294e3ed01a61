// A real module through both paths: the live device (SDL's disk driver, at
// the chip's rate, so nothing is resampled) and the file render get the same
// samples, each after the program's own start-up on a fresh card.
#include <gtest/gtest.h>

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "playback/sound_start.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"
#include "song.h"

namespace {

constexpr uint64_t kRate = audio::kChipRate;
const std::string kDemo = std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad";

class ModuleBothWays : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::machine();  // made before the library, so it outlives the library's shut-down at exit
    ASSERT_TRUE(platform::start_library(false));
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    finish();
  }

  // The program's start-up on a fresh card at frame 0: detection, driver,
  // player, the module from its top, playing.
  DORIVU* start() {
    finish();
    platform::machine().configure(platform::CardConfig{});
    if (!playback::start_module_sound() || dorivu_init() != 0) return nullptr;
    dorivu_reset_channels();
    music_ = dorivu_load(kDemo.c_str());
    if (music_) dorivu_play(music_, 1);
    return music_;
  }
  void finish() {
    dorivu_stop();
    platform::machine().remove_int(dorivu_music_handler);
    remove_sound();
    if (music_) free_dorivu(music_);
    music_ = nullptr;
  }

  DORIVU* music_ = nullptr;
};

TEST_F(ModuleBothWays, TheDiskDeviceGetsTheSamplesOfTheRender) {
  const std::string disk = test_song::scratch("module_live.raw");
  const std::string file = test_song::scratch("module_render.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);  // as fast as the machine goes

  ASSERT_NE(start(), nullptr);
  {
    audio::LiveOutput live(platform::machine());
    audio::LiveOutput::Settings settings;
    settings.rate = audio::kChipRate;
    ASSERT_TRUE(live.start(settings));
    ASSERT_TRUE(live.has_device());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const uint64_t end = platform::machine().frames() + 4 * kRate;  // the start-up took some frames
    while (platform::machine().frames() < end && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    live.stop();
  }

  ASSERT_NE(start(), nullptr);
  audio::RenderRequest req;
  req.path = file;
  req.format = audio::FileFormat::raw;
  req.max_music_frames = 4 * kRate;
  req.fade_frames = 1;  // no release tail; the last frame is faded
  ASSERT_TRUE(audio::render(platform::machine(), req, audio::RenderHooks{}).ok);

  const auto live_bytes = test_song::from_first_sound(test_song::read_bytes(disk));
  const auto render_bytes = test_song::from_first_sound(test_song::read_bytes(file));
  ASSERT_GT(render_bytes.size(), 3 * kRate * 4);  // the tune is heard within its first second
  ASSERT_GE(live_bytes.size(), render_bytes.size() - 4096 * 4);
  const size_t n = std::min(live_bytes.size(), render_bytes.size() - 4);
  const auto diff = std::mismatch(live_bytes.begin(), live_bytes.begin() + static_cast<std::ptrdiff_t>(n),
                                  render_bytes.begin());
  EXPECT_EQ(diff.first - live_bytes.begin(), static_cast<std::ptrdiff_t>(n)) << "first differing byte";
}

}  // namespace
