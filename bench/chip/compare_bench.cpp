// The chip of the tree against the chip of an older commit, in one program
// so that the runs interleave (bench/chip/compare.sh builds and runs it):
//
//   compare_bench LOG... [benchmark options]
//
// For each register log, BM_Old and BM_New on the vector path and on the
// scalar path, in ns a chip frame. Before the runs each log is rendered by
// both chips on both paths, and the program ends with status 1 if their
// sound differs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/chip/compare_render.h"

namespace {

struct Log {
  std::string name;
  std::string kind = "opl3";
  std::vector<compare::Step> steps;
  uint64_t frames = 0;
};

bool read_log(const std::string& path, Log* log) {
  std::ifstream in(path);
  if (!in) return false;
  log->name = path.substr(path.find_last_of('/') + 1);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "chip") {
      words >> log->kind;
    } else if (what == "w") {
      unsigned reg = 0, value = 0;
      words >> std::hex >> reg >> value;
      log->steps.push_back({static_cast<uint16_t>(reg), static_cast<uint8_t>(value), 0});
    } else if (what == "g") {
      uint64_t n = 0;
      words >> n;
      if (n) log->steps.push_back({0, 0, n});
      log->frames += n;
    }
  }
  return true;
}

void run(benchmark::State& state, const Log& log, bool old_chip, bool vector_path) {
  for (auto _ : state) {
    const int64_t sum = old_chip ? compare::render_old(log.steps, log.kind.c_str(), vector_path)
                                 : compare::render_new(log.steps, log.kind.c_str(), vector_path);
    benchmark::DoNotOptimize(sum);
  }
  const double frames = static_cast<double>(state.iterations() * log.frames);
  state.counters["ns_per_frame"] =
      benchmark::Counter(frames / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<Log> logs;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      rest.push_back(argv[i]);
      continue;
    }
    Log log;
    if (!read_log(argv[i], &log)) {
      std::fprintf(stderr, "compare_bench: cannot read %s\n", argv[i]);
      return 2;
    }
    logs.push_back(std::move(log));
  }
  bool same = true;
  for (const Log& log : logs) {
    for (bool vector_path : {true, false}) {
      const int64_t a = compare::render_old(log.steps, log.kind.c_str(), vector_path);
      const int64_t b = compare::render_new(log.steps, log.kind.c_str(), vector_path);
      if (a != b) {
        std::fprintf(stderr, "compare_bench: %s on the %s path: the chips' sound differs\n", log.name.c_str(),
                     vector_path ? "vector" : "scalar");
        same = false;
      }
    }
  }
  for (const Log& log : logs) {
    for (bool vector_path : {true, false}) {
      for (bool old_chip : {true, false}) {
        const std::string name =
            std::string(old_chip ? "BM_Old/" : "BM_New/") + (vector_path ? "vector/" : "scalar/") + log.name;
        benchmark::RegisterBenchmark(name.c_str(), [&log, old_chip, vector_path](benchmark::State& s) {
          run(s, log, old_chip, vector_path);
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return same ? 0 : 1;
}
