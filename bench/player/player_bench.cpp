// What playback costs, for the real modules beside the project: the timer
// callback alone (lines, notes and effects written to the emulated card, no
// sound made), and a second of music with the chip's sound (how many times
// faster than real time it is made, and the share of a core live play takes);
// and what finding a module's length takes (--info, the title and the
// terminal show it), for the demo too.
//
//   build-*/bench/player/player_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_modules.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace {

using bench_modules::kModules;
using bench_modules::module_for;
using bench_modules::rewind;

// Ticks of the callback per second spent in it (lines, notes and effects
// written to the emulated card; no sound made).
void BM_CallbackTicks(benchmark::State& state) {
  DORIVU* m = module_for(state);
  if (!m) return;
  rewind(m);
  dorivu_play(m, 1);
  for (auto _ : state) {
    std::lock_guard<platform::MachineMutex> lock(platform::machine().mutex());
    dorivu_music_handler();
  }
  machine_remove_int(dorivu_music_handler);
  state.SetItemsProcessed(state.iterations());
  state.counters["ticks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallbackTicks)->DenseRange(0, 1);

// One second of music: the chip's 49716 frames with the callback's ticks.
// x_real_time: seconds of music made per second; core_share: the share of
// one core that playing it in real time takes (before resampling and output).
void BM_SecondOfMusic(benchmark::State& state) {
  DORIVU* m = module_for(state);
  if (!m) return;
  rewind(m);
  dorivu_play(m, 1);
  std::vector<int16_t> sound(2 * platform::Machine::kFrameRate);
  for (auto _ : state) {
    platform::machine().run(sound.data(), platform::Machine::kFrameRate);
    benchmark::DoNotOptimize(sound.data());
  }
  machine_remove_int(dorivu_music_handler);
  const auto seconds = static_cast<double>(state.iterations());
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["core_share"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SecondOfMusic)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The modules whose length is found: the demo, and those beside the project.
struct PassModule {
  const char* name;
  bool shared;  // from beside the project, else from examples/
};
const PassModule kPassModules[] = {
    {"demo.rad", false}, {"canonind.rad", true}, {"i-89_1.rad", true}, {"mindflux.rad", true}, {"rip4.rad", true}};

// One pass's length found by stepping the sequencer (no note played, no
// sound made), as --info, the window's title and the terminal find it.
// pass_s: the length found, in seconds of music.
void BM_PassLength(benchmark::State& state) {
  const PassModule& p = kPassModules[state.range(0)];
  state.SetLabel(p.name);
  DORIVU* m = p.shared ? bench_modules::module(p.name)
                       : bench_modules::module_at(std::string(VOZ_SOURCE_DIR) + "/examples/" + p.name);
  if (!m) {
    state.SkipWithError("the module is not there or cannot be played, or the FM driver is not available");
    return;
  }
  long ms = 0;
  for (auto _ : state) {
    ms = player::pass_ms(m);
    benchmark::DoNotOptimize(ms);
  }
  state.counters["pass_s"] = static_cast<double>(ms) / 1000.0;
}
BENCHMARK(BM_PassLength)->DenseRange(0, std::size(kPassModules) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
