// What a MIDI song costs, for real General MIDI files from Debian's
// openttd-openmsx and planetblupi-music-midi packages (skipped when they are
// not installed): a second of music made by the machine (the library's MIDI
// player on the machine clock, the FM driver, the chip's sound), on each card,
// and a whole render to a file as the program does it.
//
//   build-*/bench/midi/midi_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "playback/midi_session.h"
#include "app/render.h"
#include "playback/sound_start.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"

namespace {

const char* const kSongs[] = {
    "/usr/share/games/openttd/baseset/openmsx/tttheme2.mid",
    "/usr/share/planetblupi/music/music004.mid",
};
const chip::ChipKind kChips[] = {chip::ChipKind::opl2, chip::ChipKind::opl3};
const char* const kChipNames[] = {"opl2", "opl3"};

// The card and the sound system as the program sets them up for a MIDI file;
// false when either is not available.
bool start(chip::ChipKind chip) {
  static const bool library = [] {
    platform::machine();  // made before the library, so it outlives the library's shut-down at exit
    return platform::start_library(false);
  }();
  if (!library) return false;
  stop_midi();
  remove_sound();
  platform::CardConfig card;
  card.chip = chip;
  if (chip == chip::ChipKind::opl2) card.dsp_version = -1;  // an AdLib: one OPL2
  platform::machine().configure(card);
  return playback::start_midi_sound();
}

// One second of music at a time, the song looping.
// x_real_time: seconds of music made per second.
void BM_SecondOfMidi(benchmark::State& state) {
  const std::string path = kSongs[state.range(0)];
  const int chip = static_cast<int>(state.range(1));
  state.SetLabel(base::base_name(path) + " " + kChipNames[chip]);
  if (!std::filesystem::exists(path) || !start(kChips[chip])) {
    state.SkipWithError("the MIDI file or the FM driver is not available");
    return;
  }
  MIDI* midi = load_midi(path.c_str());
  if (!midi) {
    state.SkipWithError("the MIDI file cannot be read");
    return;
  }
  play_midi(midi, TRUE);
  std::vector<int16_t> sound(2 * platform::Machine::kFrameRate);
  for (auto _ : state) {
    platform::machine().run(sound.data(), platform::Machine::kFrameRate);
    benchmark::DoNotOptimize(sound.data());
  }
  stop_midi();
  destroy_midi(midi);
  const auto seconds = static_cast<double>(state.iterations());
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SecondOfMidi)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// The program's render of 30 seconds to a WAV file (player, driver, chip,
// file), from loading the song to the closed file.
void BM_RenderMidi(benchmark::State& state) {
  const std::string path = kSongs[state.range(0)];
  state.SetLabel(base::base_name(path) + " opl3, 30 s");
  if (!std::filesystem::exists(path) || !start(chip::ChipKind::opl3)) {
    state.SkipWithError("the MIDI file or the FM driver is not available");
    return;
  }
  const std::string out = (std::filesystem::temp_directory_path() / "voz_midi_bench.wav").string();
  app::Options opt;
  opt.render = out;
  opt.seconds = 30;
  opt.fade = 1;
  for (auto _ : state) {
    MIDI* midi = load_midi(path.c_str());
    if (!midi || app::render_to_file(*playback::midi_render_source(midi, app::render_passes(opt)), opt) != 0) {
      state.SkipWithError("the render failed");
      break;
    }
    destroy_midi(midi);
  }
  std::filesystem::remove(out);
  state.counters["x_real_time"] =
      benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderMidi)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
