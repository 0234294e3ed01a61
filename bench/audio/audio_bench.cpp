// What sound costs, for the real modules beside the project:
//   BM_Render        a file render of 30 s of music, start to finish (chip,
//                    player ticks, delay line, resampler, file): chip frames
//                    made per second and how many times faster than real time
//   BM_LiveSecond    one second of live play as the sound card's callback
//                    makes it (chip, ticks, the live resampler to 48000 Hz,
//                    without SDL's own work):
//                    the share of one core that live playback takes
//
//   build-*/bench/audio/audio_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "bench/support/bench_modules.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"
#include "player/dorivu_player.h"

namespace {

constexpr uint64_t kRenderSeconds = 30;

using bench_modules::kModules;
using bench_modules::module_for;
using bench_modules::rewind;

// From the top of the song, playing.
void start(DORIVU* m) {
  rewind(m);
  dorivu_play(m, 1);
}

// Args: module index, output rate.
void BM_Render(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(1));
  DORIVU* m = module_for(state);
  if (!m) return;
  state.SetLabel(std::string(kModules[state.range(0)]) + " to " + std::to_string(rate) + " Hz WAV");
  audio::RenderRequest request;
  request.path = (std::filesystem::temp_directory_path() / "vozivezivu_bench.wav").string();
  request.format = audio::FileFormat::wav;
  request.rate = rate;
  request.max_music_frames = kRenderSeconds * audio::kChipRate;
  audio::RenderHooks hooks;
  hooks.release = [] { dorivu_stop(); };
  uint64_t frames = 0;
  for (auto _ : state) {
    start(m);
    const audio::RenderResult result = audio::render(platform::machine(), request, hooks);
    if (!result.ok) {
      state.SkipWithError(result.error.c_str());
      break;
    }
    frames += result.music_frames + result.tail_frames;
  }
  machine_remove_int(dorivu_music_handler);
  std::remove(request.path.c_str());
  const double seconds = static_cast<double>(frames) / audio::kChipRate;
  state.counters["chip_frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render)
    ->ArgsProduct({{0, 1}, {audio::kChipRate, 48000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One second of live sound at 48000 Hz, in 100 device blocks of 480 frames:
// the chip frames each block needs, then the live resampler.
void BM_LiveSecond(benchmark::State& state) {
  DORIVU* m = module_for(state);
  if (!m) return;
  constexpr uint64_t kDeviceRate = 48000;
  constexpr uint64_t kBlocks = 100;
  audio::Resampler resampler(audio::kChipRate, kDeviceRate);
  std::vector<int16_t> chip(2 * 1024);
  std::vector<int16_t> out;
  out.reserve(2 * 4096);
  start(m);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t block = 0; block < kBlocks; ++block) {
      // Chip frames up to the block's end, 49716 of them a second exactly.
      const size_t frames = static_cast<size_t>((block + 1) * audio::kChipRate / kBlocks - block * audio::kChipRate / kBlocks);
      platform::machine().run(chip.data(), frames);
      out.clear();
      resampler.process(chip.data(), frames, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  machine_remove_int(dorivu_music_handler);
  // Seconds of work per second of music, as a percentage of one core.
  state.counters["core_percent"] = 100.0 * spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveSecond)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
