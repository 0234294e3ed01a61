// A real module through both paths: the live device (SDL's disk driver, at
// the chip's rate, so nothing is resampled) and the file render get the same
// samples, each after the program's own start-up on a fresh card.
#include <gtest/gtest.h>

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "app/options.h"
#include "app/playlist.h"
#include "playback/session.h"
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
  // The sound device from now on: SDL's disk device, writing what it plays
  // to `disk` as fast as the machine goes.
  static void use_disk_device(const std::string& disk) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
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
  use_disk_device(disk);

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
  test_song::FileRequest req;
  req.path = file;
  req.format = audio::FileFormat::raw;
  req.max_music_frames = 4 * kRate;
  req.fade_frames = 1;  // no release tail; the last frame is faded
  ASSERT_TRUE(test_song::render_file(req, audio::RenderHooks{}).ok);

  const auto live_bytes = test_song::from_first_sound(test_song::read_bytes(disk));
  const auto render_bytes = test_song::from_first_sound(test_song::read_bytes(file));
  ASSERT_GT(render_bytes.size(), 3 * kRate * 4);  // the tune is heard within its first second
  ASSERT_GE(live_bytes.size(), render_bytes.size() - 4096 * 4);
  const size_t n = std::min(live_bytes.size(), render_bytes.size() - 4);
  const auto diff =
      std::mismatch(live_bytes.begin(), live_bytes.begin() + static_cast<std::ptrdiff_t>(n), render_bytes.begin());
  EXPECT_EQ(diff.first - live_bytes.begin(), static_cast<std::ptrdiff_t>(n)) << "first differing byte";
}

std::vector<int16_t> samples_of(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Space in a module: the sound device gets a fade of a few milliseconds and
// then silence, however the module's notes are made (a held note with
// release rate 0 would sound on under a key-off); the player's tick and the
// chip wait, so after resume the device gets the render's very samples from
// where the pause came, faded in.
TEST_F(ModuleBothWays, APauseIsSilenceAndResumeGoesOnWithTheRendersSamples) {
  const std::string disk = test_song::scratch("module_pause.raw");
  const std::string file = test_song::scratch("module_pause_render.raw");
  use_disk_device(disk);

  finish();
  platform::machine().configure(platform::CardConfig{});
  ASSERT_TRUE(playback::start_module_sound());
  ASSERT_EQ(dorivu_init(), 0);
  dorivu_reset_channels();
  DORIVU* music = dorivu_load(kDemo.c_str());
  ASSERT_NE(music, nullptr);
  std::unique_ptr<playback::PlaybackSession> session = playback::module_session(music);
  ASSERT_TRUE(session->start(nullptr));
  constexpr uint64_t kPausedFrames = kRate;  // a second of the device's time
  {
    audio::LiveOutput live(platform::machine());
    audio::LiveOutput::Settings settings;
    settings.rate = audio::kChipRate;
    ASSERT_TRUE(live.start(settings));
    ASSERT_TRUE(live.has_device());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto wait = [&](auto done) {
      while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const uint64_t from = platform::machine().frames();
    wait([&] { return platform::machine().frames() >= from + 2 * kRate; });
    session->pause();
    wait([&] { return platform::machine().frozen(); });
    const uint64_t frozen_at = platform::machine().frames();
    const uint64_t device = live.stats().device_frames;
    wait([&] { return live.stats().device_frames >= device + kPausedFrames; });
    EXPECT_EQ(platform::machine().frames(), frozen_at) << "the clock stood still while paused";
    session->resume();
    wait([&] { return platform::machine().frames() >= frozen_at + kRate; });
    live.stop();
  }
  session->end();
  session->after_library();
  session.reset();

  const std::vector<int16_t> live = samples_of(test_song::from_first_sound(test_song::read_bytes(disk)));
  const size_t frames = live.size() / 2;
  // The silence: the longest run of silent frames.
  size_t run_from = 0, run_to = 0;
  for (size_t i = 0; i < frames;) {
    if (live[2 * i] != 0 || live[2 * i + 1] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < frames && live[2 * j] == 0 && live[2 * j + 1] == 0) ++j;
    if (j - i > run_to - run_from) run_from = i, run_to = j;
    i = j;
  }
  ASSERT_GE(run_to - run_from, kPausedFrames / 2) << "no silence in the paused stream";
  ASSERT_GT(run_from, kRate) << "the pause came after the first second";

  // The render, long enough to reach past wherever the pause came (on a busy
  // machine the device may have run on for a while before it).
  ASSERT_NE(start(), nullptr);
  test_song::FileRequest req;
  req.path = file;
  req.format = audio::FileFormat::raw;
  req.max_music_frames = run_from + 2 * kRate;
  req.fade_frames = 1;
  ASSERT_TRUE(test_song::render_file(req, audio::RenderHooks{}).ok);
  const std::vector<int16_t> render = samples_of(test_song::from_first_sound(test_song::read_bytes(file)));

  // The frame p where the machine froze and the pause's length L: up to p
  // the stream is the render's, faded out over its last F frames; then L
  // frames of silence; then the render's sound from p on, faded in over F
  // frames. The pause may fall where the music is silent already, so p and
  // p + L may lie anywhere in the silent run, not only at its edges.
  constexpr size_t F = platform::Machine::kPauseFadeFrames;
  const auto frame_of = [](const std::vector<int16_t>& s, size_t f, int c) { return s[2 * f + c]; };
  // (The device plays on while the test waits, so the pause may last longer
  // than asked on a busy machine.)
  const size_t render_frames = render.size() / 2, live_frames = frames;
  ASSERT_GT(live_frames, run_to + kRate / 2) << "the stream goes on after the pause";
  const size_t same_until =
      static_cast<size_t>(std::mismatch(live.begin(),
                                        live.begin() + 2 * static_cast<std::ptrdiff_t>(std::min(run_to, render_frames)),
                                        render.begin())
                              .first -
                          live.begin()) /
      2;
  bool found = false;
  for (size_t L = kPausedFrames / 2; L <= run_to && !found; ++L) {
    // From the end of the fade-in on, the stream is the render's L frames late.
    if (run_to + kRate / 2 > render_frames + L ||
        !std::equal(live.begin() + 2 * static_cast<std::ptrdiff_t>(run_to + F),
                    live.begin() + 2 * static_cast<std::ptrdiff_t>(run_to + kRate / 2),
                    render.begin() + 2 * static_cast<std::ptrdiff_t>(run_to + F - L)))
      continue;
    for (size_t p = std::max(run_from, F); p + L <= run_to && p <= same_until + F && !found; ++p) {
      bool same = true;
      for (size_t j = 0; same && j < F; ++j) {
        const double out = static_cast<double>(F - 1 - j) / F, in = static_cast<double>(j + 1) / F;
        for (int c = 0; c < 2 && same; ++c) {
          same =
              frame_of(live, p - F + j, c) == static_cast<int16_t>(std::lround(frame_of(render, p - F + j, c) * out)) &&
              frame_of(live, p + L + j, c) == static_cast<int16_t>(std::lround(frame_of(render, p + j, c) * in));
        }
      }
      found = same;
    }
  }
  EXPECT_TRUE(found) << "the paused stream is not the render's with a faded silence: silent from " << run_from << " to "
                     << run_to << ", the render's samples until " << same_until << ", " << live_frames
                     << " frames live, " << render_frames << " rendered";
}

// Live play of a set length ends as a render of it does: the same samples,
// the last quarter second faded out inside the length, and nothing after it
// but silence; the device has played the end before it stops.
TEST_F(ModuleBothWays, LiveSecondsEndAsARenderOfThemDoes) {
  const std::string disk = test_song::scratch("module_seconds.raw");
  const std::string file = test_song::scratch("module_seconds_render.raw");
  use_disk_device(disk);
  constexpr double kSeconds = 1.5;

  finish();
  platform::machine().configure(platform::CardConfig{});
  {
    app::Options opt;
    opt.files = {kDemo};
    opt.seconds = kSeconds;
    opt.quiet = true;
    app::LivePlayer player(opt);
    ASSERT_TRUE(player.open());
    ASSERT_TRUE(player.start());
    audio::LiveOutput live(platform::machine());
    audio::LiveOutput::Settings settings;
    settings.rate = audio::kChipRate;
    ASSERT_TRUE(live.start(settings));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (player.update() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    live.drain();
    player.end();
    live.stop();
    player.after_library();
  }

  ASSERT_NE(start(), nullptr);
  test_song::FileRequest req;
  req.path = file;
  req.format = audio::FileFormat::raw;
  req.max_music_frames = static_cast<uint64_t>(kSeconds * kRate);
  req.exact_length = true;
  ASSERT_TRUE(test_song::render_file(req, audio::RenderHooks{}).ok);

  const std::vector<int16_t> live = samples_of(test_song::from_first_sound(test_song::read_bytes(disk)));
  const std::vector<int16_t> render = samples_of(test_song::from_first_sound(test_song::read_bytes(file)));
  ASSERT_GT(render.size(), kRate);
  ASSERT_GE(live.size(), render.size());
  const auto diff = std::mismatch(render.begin(), render.end(), live.begin());
  EXPECT_EQ((diff.first - render.begin()) / 2, static_cast<std::ptrdiff_t>(render.size() / 2))
      << "first differing frame of " << render.size() / 2;
  EXPECT_TRUE(std::all_of(live.begin() + static_cast<std::ptrdiff_t>(render.size()), live.end(), [](int16_t v) {
    return v == 0;
  })) << "sound after the set length";
}

}  // namespace

namespace {

// Live play of `file` after the program's start-up on a fresh card (`card`):
// the player opened and started, the device's start (the start-up's port
// time dropped), then `before` frames played; then `key`, if any, told that
// the program is to end when `stopping`; then `after` frames kept.
struct LivePlay {
  std::vector<int16_t> kept;
  uint64_t at = 0;  // the player's time after the key, in frames
  long shown = 0;   // the time the session shows after the key, in seconds
};
LivePlay play_live(const std::string& file, const platform::CardConfig& card, uint64_t before, playback::Action key,
                   uint64_t after, bool stopping = false) {
  platform::machine().configure(card);
  app::Options opt;
  opt.files = {file};
  opt.quiet = true;
  app::LivePlayer player(opt);
  LivePlay live;
  if (!player.open() || !player.start()) return live;
  platform::machine().discard_pending_frames();
  std::vector<int16_t> scratch(before * 2);
  platform::machine().run(scratch.data(), before);
  player.on_stop_asked([stopping] { return stopping; });
  if (key != playback::Action::none) player.act(key);
  live.at = static_cast<uint64_t>(std::llround(player.seconds() * static_cast<double>(kRate)));
  live.shown = player.session().position().seconds;
  live.kept.resize(after * 2);
  platform::machine().run(live.kept.data(), after);
  player.end();
  player.after_library();
  remove_sound();
  return live;
}

// A register stream of 20 s (the program's own log form): a note in the
// half-sine wave, whose sound is all on one side of zero (the card's DC
// block is never at rest under it).
std::string held_note_stream() {
  const std::string path = test_song::scratch("held_note.log");
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(
      "chip opl2\nw 01 20\nw 20 01\nw 40 3f\nw 60 f0\nw 80 77\nw 23 01\nw 43 00\nw 63 f0\nw 83 77\n"
      "w e3 01\nw a0 98\nw b0 31\n",
      f);
  std::fprintf(f, "g %d\n", 20 * audio::kChipRate);
  std::fclose(f);
  return path;
}

platform::CardConfig filtered_card() {
  platform::CardConfig card;
  card.filter = platform::OutputFilter::automatic;
  return card;
}

}  // namespace

// Shift+Left in a module: the module played again from exactly the state
// its start had (the chip fresh from power-on, the driver and the player as
// at the start), so what follows is sample for sample what playing straight
// up to the time it went back to gives, the notes sounding at the key
// included.
TEST_F(ModuleBothWays, ASeekBackSoundsAsPlayingUpToThereDoes) {
  finish();
  const LivePlay back = play_live(kDemo, {}, 13 * kRate, playback::Action::skip_back, kRate);
  ASSERT_FALSE(back.kept.empty());
  ASSERT_NEAR(static_cast<double>(back.at), 3.0 * kRate, 2.0);
  const LivePlay straight = play_live(kDemo, {}, back.at, playback::Action::none, kRate);
  ASSERT_EQ(straight.at, back.at);
  ASSERT_TRUE(std::any_of(straight.kept.begin(), straight.kept.end(), [](int16_t v) { return v != 0; }));
  const auto diff = std::mismatch(back.kept.begin(), back.kept.end(), straight.kept.begin());
  EXPECT_EQ((diff.first - back.kept.begin()) / 2, static_cast<std::ptrdiff_t>(kRate)) << "first differing frame";
}

// A seek that replays the music at full speed looks at whether the program
// is to end (a way out that came meanwhile), and stops there: Shift+Left in
// a module and in a register stream go back to their start and play nothing
// of the way to the place asked for.
TEST_F(ModuleBothWays, ASeeksReplayStopsWhenTheProgramIsToEnd) {
  finish();
  const LivePlay module = play_live(kDemo, {}, 13 * kRate, playback::Action::skip_back, 1, true);
  ASSERT_EQ(module.kept.size(), 2u);
  EXPECT_LT(module.at, kRate / 10) << "the module was replayed to 3 s";
  const LivePlay stream = play_live(held_note_stream(), {}, 13 * kRate, playback::Action::skip_back, 1, true);
  ASSERT_EQ(stream.kept.size(), 2u);
  EXPECT_EQ(stream.shown, 0) << "the stream was replayed to 3 s";
}

// Shift+Left in a register stream on a card with its output filter: the
// stream played again from the state its start had, the card's output stage
// (its DC block and low-pass) as fresh as the chip, so that what follows is
// sample for sample what playing straight up to there gives: back to the
// start, and back to 3 s.
TEST_F(ModuleBothWays, AStreamsSeekBackSoundsAsPlayingUpToThereDoes) {
  finish();
  const std::string stream = held_note_stream();
  for (const uint64_t seconds : {5, 13}) {
    SCOPED_TRACE(seconds);
    const LivePlay back = play_live(stream, filtered_card(), seconds * kRate, playback::Action::skip_back, kRate);
    ASSERT_EQ(back.kept.size(), 2 * kRate);
    const long target = static_cast<long>(seconds) - playback::kSeekSeconds > 0 ? 3 : 0;
    ASSERT_EQ(back.shown, target);
    const LivePlay straight =
        play_live(stream, filtered_card(), static_cast<uint64_t>(target) * kRate, playback::Action::none, kRate);
    ASSERT_TRUE(std::any_of(straight.kept.begin(), straight.kept.end(), [](int16_t v) { return v != 0; }));
    const auto diff = std::mismatch(back.kept.begin(), back.kept.end(), straight.kept.begin());
    EXPECT_EQ((diff.first - back.kept.begin()) / 2, static_cast<std::ptrdiff_t>(kRate)) << "first differing frame";
  }
}
