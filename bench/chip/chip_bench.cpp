// What the chip costs, by chip frame:
//   BM_BenchmarkLog  benchmark_10s.log (nine two-operator voices, a note
//                    change every 20 ms, ten seconds) rendered as oplrender
//                    renders it
//   BM_RecordedLog   the register log of a real session's first minute,
//                    recorded by the program at the first run (--opl-log):
//                    mindflux.rad on an OPL2, and a General MIDI song on an
//                    OPL3 (eighteen voices, 36 operators, rhythm mode)
//   BM_CardKind      the benchmark's voices on each card kind
//   BM_ScalarPath    the benchmark log on the scalar path (the reference the
//                    vector path is tested against)
//   BM_PartHistory   the benchmark log with each part's sound kept beside the
//                    mix, as the scope view asks while it is shown
//
//   build-*/bench/chip/chip_bench [--benchmark_filter=...]
//   bench/chip/instructions.sh   the same logs counted in instructions (callgrind)
//
// ns_per_frame: processor time a chip frame takes; x_real_time: how many
// times faster than the chip's own 49716 frames a second that is.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reglog/register_log.h"

namespace {

const reglog::LogProgram* benchmark_log() {
  static const reglog::LogProgram* program = [] {
    static reglog::LogProgram p;
    base::Fault error;
    const std::string path = std::string(VOZ_SOURCE_DIR) + "/tests/data/chip-vectors/benchmark_10s.log";
    return reglog::read_log_file(path, &p, &error) ? &p : nullptr;
  }();
  return program;
}

void report(benchmark::State& state, uint64_t frames_per_iteration) {
  const double frames = static_cast<double>(state.iterations() * frames_per_iteration);
  state.counters["ns_per_frame"] =
      benchmark::Counter(frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_real_time"] = benchmark::Counter(frames / chip::kFrameRate, benchmark::Counter::kIsRate);
}

void render(benchmark::State& state, const reglog::LogProgram& program, size_t part_history = 0) {
  for (auto _ : state) {
    chip::Synth synth(program.kind);
    synth.keep_part_history(part_history);
    int64_t sum = 0;
    reglog::play_log(program, synth, [&](const int16_t* s, size_t n) { sum += s[0] + s[2 * n - 1]; });
    benchmark::DoNotOptimize(sum);
  }
  report(state, program.frames);
}

// A session's register log, recorded by the program once per run of the
// benchmarks; null when the music or the program is not there.
struct Recording {
  const char* label;
  std::string input;
  const char* chip;
};
const reglog::LogProgram* recorded(const Recording& r) {
  static std::map<std::string, reglog::LogProgram> logs;
  auto it = logs.find(r.label);
  if (it != logs.end()) return it->second.frames ? &it->second : nullptr;
  reglog::LogProgram& program = logs[r.label];
  if (!std::filesystem::exists(r.input)) return nullptr;
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string log = (dir / "vozivezivu_chip_bench.log").string();
  const std::string raw = (dir / "vozivezivu_chip_bench.raw").string();
  const std::string command = std::string(VOZ_PLAYER) + " --chip=" + r.chip + " --seconds=60 --render=" + raw +
                              " --opl-log=" + log + " '" + r.input + "' >/dev/null 2>&1";
  base::Fault error;
  const bool ok = std::system(command.c_str()) == 0 && reglog::read_log_file(log, &program, &error);
  std::filesystem::remove(log);
  std::filesystem::remove(raw);
  if (!ok) program = reglog::LogProgram{};
  return ok ? &program : nullptr;
}

// The log on its own card kind, sound kept in a buffer.
void BM_BenchmarkLog(benchmark::State& state) {
  const reglog::LogProgram* program = benchmark_log();
  if (!program) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  render(state, *program);
}
BENCHMARK(BM_BenchmarkLog)->Unit(benchmark::kMillisecond);

void BM_RecordedLog(benchmark::State& state) {
  static const Recording kRecordings[] = {
      {"mindflux.rad, opl2", std::string(VOZ_SHARED_DIR) + "/modules/mindflux.rad", "opl2"},
      {"music002.mid, opl3 (36 operators)", "/usr/share/planetblupi/music/music002.mid", "opl3"},
  };
  const Recording& r = kRecordings[state.range(0)];
  state.SetLabel(r.label);
  const reglog::LogProgram* program = recorded(r);
  if (!program) {
    state.SkipWithError("the music or the player is not there, or the recording failed");
    return;
  }
  render(state, *program);
}
BENCHMARK(BM_RecordedLog)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ScalarPath(benchmark::State& state) {
  const reglog::LogProgram* program = benchmark_log();
  if (!program) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  chip::use_vector_path(false);
  render(state, *program);
  chip::use_vector_path(true);
}
BENCHMARK(BM_ScalarPath)->Unit(benchmark::kMillisecond);

// The AVX2 path where the default is faster (AVX-512).
void BM_Avx2Path(benchmark::State& state) {
  const reglog::LogProgram* program = benchmark_log();
  if (!program) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  if (!chip::chip_path_available(chip::ChipPath::avx2)) {
    state.SkipWithError("this machine has no AVX2");
    return;
  }
  chip::use_chip_path(chip::ChipPath::avx2);
  render(state, *program);
  chip::use_vector_path(true);
}
BENCHMARK(BM_Avx2Path)->Unit(benchmark::kMillisecond);

void BM_PartHistory(benchmark::State& state) {
  const reglog::LogProgram* program = benchmark_log();
  if (!program) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  render(state, *program, 4096);
}
BENCHMARK(BM_PartHistory)->Unit(benchmark::kMillisecond);

// The same writes on each card kind, the dual card and the OPL3 with the
// voices repeated in their second bank (eighteen voices).
void BM_CardKind(benchmark::State& state) {
  const reglog::LogProgram* base = benchmark_log();
  if (!base) {
    state.SkipWithError("benchmark_10s.log not found");
    return;
  }
  static const chip::ChipKind kKinds[] = {chip::ChipKind::opl2, chip::ChipKind::dual, chip::ChipKind::opl3};
  static const char* const kNames[] = {"opl2, 9 voices", "dual, 18 voices", "opl3, 18 voices"};
  reglog::LogProgram program = *base;
  program.kind = kKinds[state.range(0)];
  state.SetLabel(kNames[state.range(0)]);
  if (program.kind != chip::ChipKind::opl2) {
    const bool opl3 = program.kind == chip::ChipKind::opl3;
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
  render(state, program);
}
BENCHMARK(BM_CardKind)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
