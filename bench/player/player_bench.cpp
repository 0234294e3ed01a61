// What playback costs: the timer callback alone (lines, notes and effects of
// mindflux written to the emulated card, no sound made), and a second of music
// with the chip's sound (how many times faster than real time it is made).
//
//   build-*/bench/player/player_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace {

// Installs the FM driver and loads mindflux, as the program does; null when
// the module is not beside the project.
DORIVU* mindflux() {
  static DORIVU* music = []() -> DORIVU* {
    const std::string path = std::string(VOZ_SHARED_DIR) + "/modules/mindflux.rad";
    if (!std::filesystem::exists(path)) return nullptr;
    if (!platform::start_library(false)) return nullptr;
    fm_register_midi_drivers();
    reserve_voices(-1, 9);
    if (install_sound(DIGI_NONE, AL_ID('O', 'P', 'L', '2'), nullptr) != 0) return nullptr;
    if (dorivu_init() != 0) return nullptr;
    return dorivu_load(path.c_str());
  }();
  return music;
}

void rewind(DORIVU* m) {
  m->cur_order = 0;
  m->cur_line = 0;
  m->cur_speed = m->initial_speed;
}

// Ticks of the callback per second of machine time spent in it.
void BM_CallbackTicks(benchmark::State& state) {
  DORIVU* m = mindflux();
  if (!m) {
    state.SkipWithError("mindflux.rad or the FM driver is not available");
    return;
  }
  rewind(m);
  dorivu_play(m, 1);
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> lock(platform::machine().mutex());
    dorivu_music_handler();
  }
  machine_remove_int(dorivu_music_handler);
  state.SetItemsProcessed(state.iterations());
  state.counters["ticks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallbackTicks);

// One second of music: the chip's 49716 frames with the callback's 50 ticks.
void BM_SecondOfMusic(benchmark::State& state) {
  DORIVU* m = mindflux();
  if (!m) {
    state.SkipWithError("mindflux.rad or the FM driver is not available");
    return;
  }
  rewind(m);
  dorivu_play(m, 1);
  std::vector<int16_t> sound(2 * platform::Machine::kFrameRate);
  for (auto _ : state) {
    platform::machine().run(sound.data(), platform::Machine::kFrameRate);
    benchmark::DoNotOptimize(sound.data());
  }
  machine_remove_int(dorivu_music_handler);
  // Seconds of music made per second of time: the factor faster than real time.
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SecondOfMusic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
