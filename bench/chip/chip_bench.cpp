// What the chip costs: benchmark_10s.log (nine two-operator voices, a note
// change every 20 ms, ten seconds) rendered as oplrender renders it, and the
// same voices on each card kind.
//
//   build-*/bench/chip/chip_bench [--benchmark_filter=...]
//
// frames_per_s: chip frames made per second of processor time; x_real_time:
// how many times faster than the chip's own 49716 frames a second that is.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "reglog/register_log.h"

namespace {

const reglog::LogProgram* benchmark_log() {
  static const reglog::LogProgram* program = [] {
    static reglog::LogProgram p;
    std::string error;
    const std::string path = std::string(VOZ_SOURCE_DIR) + "/tests/data/chip-vectors/benchmark_10s.log";
    return reglog::read_log_file(path, &p, &error) ? &p : nullptr;
  }();
  return program;
}

void report(benchmark::State& state, uint64_t frames_per_iteration) {
  const double frames = static_cast<double>(state.iterations() * frames_per_iteration);
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(frames / chip::kFrameRate, benchmark::Counter::kIsRate);
}

// The log on its own card kind, sound kept in a buffer.
void BM_BenchmarkLog(benchmark::State& state) {
  const reglog::LogProgram* program = benchmark_log();
  if (!program) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  for (auto _ : state) {
    chip::Synth synth(program->kind);
    int64_t sum = 0;
    reglog::play_log(*program, synth, [&](const int16_t* s, size_t n) { sum += s[0] + s[2 * n - 1]; });
    benchmark::DoNotOptimize(sum);
  }
  report(state, program->frames);
}
BENCHMARK(BM_BenchmarkLog)->Unit(benchmark::kMillisecond);

// The same writes on each card kind, the dual card and the OPL3 with the
// voices repeated in their second bank (eighteen voices).
void BM_CardKind(benchmark::State& state) {
  const reglog::LogProgram* base = benchmark_log();
  if (!base) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  static const chip::Kind kKinds[] = {chip::Kind::opl2, chip::Kind::dual, chip::Kind::opl3};
  static const char* const kNames[] = {"opl2, 9 voices", "dual, 18 voices", "opl3, 18 voices"};
  reglog::LogProgram program = *base;
  program.kind = kKinds[state.range(0)];
  state.SetLabel(kNames[state.range(0)]);
  if (program.kind != chip::Kind::opl2) {
    const bool opl3 = program.kind == chip::Kind::opl3;
    program.steps.clear();
    if (opl3) program.steps.push_back({reglog::LogStep::write, 0x105, 0x01, 0});  // OPL3 mode
    for (reglog::LogStep s : base->steps) {
      const bool connection = s.type == reglog::LogStep::write && (s.reg & 0xF0) == 0xC0;
      if (opl3 && connection) s.value |= 0x30;  // both outputs, as in OPL2 mode
      program.steps.push_back(s);
      if (s.type == reglog::LogStep::write && !(opl3 && s.reg == 0xBD)) {
        s.reg |= 0x100;
        program.steps.push_back(s);
      }
    }
  }
  for (auto _ : state) {
    chip::Synth synth(program.kind);
    int64_t sum = 0;
    reglog::play_log(program, synth, [&](const int16_t* s, size_t n) { sum += s[0] + s[2 * n - 1]; });
    benchmark::DoNotOptimize(sum);
  }
  report(state, program.frames);
}
BENCHMARK(BM_CardKind)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
