// The render of a register stream against the render of the module it was
// logged from, by the program itself: a VGM render is at least as fast as a
// module render of the same music.
//
//   BM_StreamRender  the program's --render of a module and of the VGM its
//                    --opl-log wrote, to raw at the chip's rate, one after the
//                    other in each iteration (so that a busy machine weighs on
//                    both alike). Counters: each one's seconds of sound a
//                    processor second (module_x_real_time, vgm_x_real_time),
//                    and vgm_at_least_as_fast (1 when the VGM's is at least
//                    the module's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Input {
  const char* label;
  std::string path;
};
const Input kInputs[] = {
    {"demo.rad", std::string(VOZ_SOURCE_DIR) + "/examples/demo.rad"},
    {"mindflux.rad", std::string(VOZ_SHARED_DIR) + "/modules/mindflux.rad"},
};

// The program's processor time (user and system) for `args`; negative when it failed.
double run_program(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1), dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(VOZ_PLAYER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VOZ_PLAYER, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double raw_seconds(const std::string& path) {
  return static_cast<double>(std::filesystem::file_size(path)) / 4 / 49716;
}

void BM_StreamRender(benchmark::State& state) {
  const Input& in = kInputs[state.range(0)];
  state.SetLabel(std::string(in.label) + " and its VGM, to raw at 49716 Hz");
  if (!std::filesystem::exists(in.path)) {
    state.SkipWithError("the music is not there");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string vgm = (dir / "vozivezivu_stream_bench.vgm").string();
  const std::string raw = (dir / "vozivezivu_stream_bench.raw").string();
  if (run_program({"--chip=opl3", "--filter=off", "--render=" + raw, "--opl-log=" + vgm, in.path}) < 0) {
    state.SkipWithError("the module's render failed");
    return;
  }
  double module_cpu = 0, module_s = 0, vgm_cpu = 0, vgm_s = 0;
  for (auto _ : state) {
    const double m = run_program({"--chip=opl3", "--filter=off", "--render=" + raw, in.path});
    module_s += raw_seconds(raw);
    const double v = run_program({"--filter=off", "--render=" + raw, vgm});
    vgm_s += raw_seconds(raw);
    if (m < 0 || v < 0) {
      state.SkipWithError("a render failed");
      return;
    }
    module_cpu += m;
    vgm_cpu += v;
    state.SetIterationTime(v);
  }
  std::filesystem::remove(vgm);
  std::filesystem::remove(raw);
  state.counters["module_x_real_time"] = module_s / module_cpu;
  state.counters["vgm_x_real_time"] = vgm_s / vgm_cpu;
  state.counters["vgm_at_least_as_fast"] = vgm_s / vgm_cpu >= module_s / module_cpu ? 1 : 0;
}
BENCHMARK(BM_StreamRender)->DenseRange(0, 1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
