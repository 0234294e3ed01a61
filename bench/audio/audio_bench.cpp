// What sound costs, for the real modules beside the project:
//   BM_Render        a file render of 30 s of music, start to finish (chip,
//                    player ticks, delay line, resampler, file): chip frames
//                    made per second and how many times faster than real time
//   BM_LiveSecond    one second of live play as the sound card's callback
//                    makes it (the sound path: chip, ticks, volume, the
//                    resampler to 48000 Hz; without SDL's own work):
//                    the share of one core that live playback takes
//   BM_ProgramRender the program's own --render of a whole piece, run as a
//                    user runs it: mindflux.rad, rip4.rad and a General MIDI
//                    song on --chip=opl3, to WAV at 49716 Hz and to FLAC at
//                    48000 Hz. x_real_time: the file's length over the
//                    program's processor time, over three renders. With FLAC the
//                    same piece is also rendered to headerless raw at 49716 Hz
//                    (no resampling, no encoding) and to WAV at 48000 Hz, which
//                    give the shares of resampling and of encoding in the FLAC
//                    render; with WAV the share of writing the WAV file.
//   BM_EncodingBeside a FLAC, Ogg Vorbis, Opus and MP3 render in wall time
//                    beside its two stages alone (synthesis, encoding) and the
//                    program's start-up and end, run interleaved: the render
//                    over the slower stage as the program runs it
//   BM_LiveDevice    live play through SDL (its disk driver): the share of one
//                    core of the device's thread, its blocks back to back
//                    (warm) or paced as a sound card paces them (cold, as
//                    live play pays)
//   BM_OutputStage   the card's analogue output stage (platform/output_stage.h)
//                    on a second of loud noise: the DC block alone (SB16) and
//                    with the low-pass (Sound Blaster Pro), ns a frame
//
//   build-*/bench/audio/audio_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <allegro.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/sink.h"
#include "audio/sound_path.h"
#include "bench/support/bench_modules.h"
#include "fm/fm.h"
#include "module/dorivu.h"
#include "platform/allegro_system.h"
#include "platform/output_stage.h"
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

// Arg: the low-pass corner (0: none).
void BM_OutputStage(benchmark::State& state) {
  std::vector<int16_t> noise(2 * 49716);
  uint32_t n = 1;
  for (auto& v : noise) v = static_cast<int16_t>((n = n * 1664525 + 1013904223) >> 17);
  platform::OutputStage stage(49716, true, static_cast<double>(state.range(0)));
  std::vector<int16_t> buffer(noise.size());
  for (auto _ : state) {
    buffer = noise;
    stage.process(buffer.data(), buffer.size() / 2);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * noise.size() / 2) / 1e9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutputStage)->Arg(0)->Arg(8000)->Unit(benchmark::kMicrosecond);

// Args: module index, output rate.
void BM_Render(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(1));
  DORIVU* m = module_for(state);
  if (!m) return;
  state.SetLabel(std::string(kModules[state.range(0)]) + " to " + std::to_string(rate) + " Hz WAV");
  const std::string path = (std::filesystem::temp_directory_path() / "vozivezivu_bench.wav").string();
  audio::RenderRequest request;
  request.rate = rate;
  request.max_music_frames = kRenderSeconds * audio::kChipRate;
  audio::RenderHooks hooks;
  hooks.release = [] { dorivu_stop(); };
  uint64_t frames = 0;
  for (auto _ : state) {
    start(m);
    const std::unique_ptr<audio::Sink> sink = audio::file_sink(path, audio::FileFormat::wav);
    const audio::RenderResult result = audio::render(platform::machine(), request, hooks, *sink);
    if (!result.ok) {
      state.SkipWithError(result.fault.what.c_str());
      break;
    }
    frames += result.music_frames + result.tail_frames;
  }
  machine_remove_int(dorivu_music_handler);
  std::remove(path.c_str());
  const double seconds = static_cast<double>(frames) / audio::kChipRate;
  state.counters["chip_frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render)->ArgsProduct({{0, 1}, {audio::kChipRate, 48000}})->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of live sound at 48000 Hz, in 100 device blocks of 480 frames,
// as the sound device's callback makes each: the sound path pulled until the
// block is full (the chip frames that cover it, the volume, the resampler),
// the frames beyond it kept for the next one.
class BlockSink : public audio::Sink {
 public:
  const std::string& name() const override { return name_; }
  bool open(int rate, base::Fault*) override {
    rate_ = rate;
    return true;
  }
  int rate() const override { return rate_; }
  bool write(const int16_t* stereo, size_t frames, base::Fault*) override {
    waiting_.insert(waiting_.end(), stereo, stereo + 2 * frames);
    return true;
  }
  bool close(base::Fault*) override { return true; }
  void discard() override {}
  void start(audio::SoundPath& path) override { path_ = &path; }
  // One block of the device's.
  void fill(int16_t* out, size_t frames) {
    while (waiting_.size() < frames * 2) path_->pull(frames - waiting_.size() / 2);
    std::copy(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(frames * 2), out);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(frames * 2));
  }

 private:
  std::string name_ = "the blocks";
  int rate_ = 0;
  audio::SoundPath* path_ = nullptr;
  std::vector<int16_t> waiting_;
};

void BM_LiveSecond(benchmark::State& state) {
  DORIVU* m = module_for(state);
  if (!m) return;
  constexpr int kDeviceRate = 48000;
  constexpr size_t kBlock = 480;
  constexpr uint64_t kBlocks = 100;
  BlockSink device;
  audio::SoundPath::Settings settings;
  settings.rate = kDeviceRate;
  audio::SoundPath path(platform::machine(), device, settings);
  if (!path.open(nullptr)) {
    state.SkipWithError("the sound path does not open");
    return;
  }
  device.start(path);
  std::vector<int16_t> block(2 * kBlock);
  start(m);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (uint64_t i = 0; i < kBlocks; ++i) {
      device.fill(block.data(), kBlock);
      benchmark::DoNotOptimize(block.data());
    }
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  machine_remove_int(dorivu_music_handler);
  // Seconds of work per second of music, as a percentage of one core.
  state.counters["core_percent"] = 100.0 * spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveSecond)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// ---- the program's render ----

struct ProgramInput {
  const char* label;
  std::string path;
  bool module;
};
const ProgramInput kProgramInputs[] = {
    {"mindflux.rad", std::string(VOZ_SHARED_DIR) + "/modules/mindflux.rad", true},
    {"rip4.rad", std::string(VOZ_SHARED_DIR) + "/modules/rip4.rad", true},
    {"music002.mid", "/usr/share/planetblupi/music/music002.mid", false},
};

struct Run {
  bool ok = false;
  double cpu_seconds = 0;   // the program's processor time, user and system
  double file_seconds = 0;  // the length of the sound it wrote
  double wall_seconds = 0;  // from the start to the end of the process
};

// One render by the program: `vozivezivu --chip=opl3 --rate=RATE --render=OUT INPUT`,
// with `--seconds=SECONDS` when given.
// `keep`: the file stays (for a later stage of the benchmark).
Run run_program(const std::string& input, const std::string& out, int rate, int64_t raw_frame_bytes, bool keep = false,
                const char* seconds = nullptr) {
  Run run;
  const auto t0 = std::chrono::steady_clock::now();
  const std::string rate_option = "--rate=" + std::to_string(rate);
  const std::string render_option = "--render=" + out;
  const std::string seconds_option = seconds ? std::string("--seconds=") + seconds : std::string("--quiet");
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(VOZ_PLAYER, VOZ_PLAYER, "--chip=opl3", rate_option.c_str(), render_option.c_str(), seconds_option.c_str(),
          input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (raw_frame_bytes > 0) {
    run.file_seconds = static_cast<double>(std::filesystem::file_size(out)) / raw_frame_bytes / rate;
  } else {
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    if (!f) return run;
    run.file_seconds = static_cast<double>(info.frames) / info.samplerate;
    sf_close(f);
  }
  if (!keep) std::filesystem::remove(out);
  run.ok = run.cpu_seconds > 0 && run.file_seconds > 0;
  return run;
}

// Args: input, format (0: WAV at 49716 Hz, 1: FLAC at 48000 Hz).
void BM_ProgramRender(benchmark::State& state) {
  const ProgramInput& in = kProgramInputs[state.range(0)];
  const bool flac = state.range(1) == 1;
  state.SetLabel(std::string(in.label) + (flac ? " to FLAC at 48000 Hz" : " to WAV at 49716 Hz"));
  if (!std::filesystem::exists(in.path)) {
    state.SkipWithError("the music is not there");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string out = (dir / (flac ? "vozivezivu_bench.flac" : "vozivezivu_bench.wav")).string();
  const std::string raw = (dir / "vozivezivu_bench.raw").string();
  const std::string wav48 = (dir / "vozivezivu_bench_48.wav").string();
  double cpu = 0, seconds = 0, raw_cpu = 0, wav48_cpu = 0;
  for (auto _ : state) {
    const Run r = run_program(in.path, out, flac ? 48000 : audio::kChipRate, 0);
    if (!r.ok) {
      state.SkipWithError("the render failed");
      return;
    }
    state.SetIterationTime(r.cpu_seconds);
    cpu += r.cpu_seconds;
    seconds += r.file_seconds;
    // The same piece without encoding and resampling (and, for FLAC,
    // resampled to a WAV file), outside the measured time.
    state.PauseTiming();
    const Run base = run_program(in.path, raw, audio::kChipRate, 4);
    const Run resampled = flac ? run_program(in.path, wav48, 48000, 0) : Run{};
    state.ResumeTiming();
    raw_cpu += base.cpu_seconds;
    wav48_cpu += resampled.cpu_seconds;
  }
  const double x_real_time = seconds / cpu;
  state.counters["x_real_time"] = x_real_time;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  if (flac) {
    state.counters["resample_share"] = (wav48_cpu - raw_cpu) / cpu;
    state.counters["encode_share"] = (cpu - wav48_cpu) / cpu;
  } else {
    state.counters["wav_share"] = (cpu - raw_cpu) / cpu;
    // A module to WAV at the chip's rate: at least 300 times faster than real time.
    if (in.module) state.counters["at_least_300x"] = x_real_time >= 300 ? 1 : 0;
  }
}
BENCHMARK(BM_ProgramRender)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The encoder alone: the raw frames at `raw` encoded to `out` on this thread,
// as the render's sink would; wall seconds.
double encode_alone(const std::string& raw, const std::string& out, audio::FileFormat format, int rate) {
  std::FILE* in = std::fopen(raw.c_str(), "rb");
  if (!in) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  audio::SoundFile file;
  bool ok = file.open(out, format, rate);
  std::vector<int16_t> block(2 * 4096);
  size_t n;
  while (ok && (n = std::fread(block.data(), 4, 4096, in)) > 0) ok = file.write(block.data(), n);
  ok = file.close() && ok;
  std::fclose(in);
  std::filesystem::remove(out);
  return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : 0;
}

// A compressed render against its two stages, in wall time, interleaved:
// the render itself (the chip and the encoder side by side), the synthesis
// alone (the same render to headerless raw at the same rate), the encoder
// alone (those raw frames encoded on one thread, in this process) and the
// program's start-up and end (a render of a thousandth of a second: the
// library, the card's detection, the driver, the load, the exit), which the
// encoder's stage waits for in a render as the synthesis' stage does, but
// which the encoder measured alone does not hold.
// ratio: the render over the slower stage as the program runs it, the
// synthesis or the start-up and the encoding; within_15pct: 1 when the
// render takes at most that plus 15 %. raw_ratio: the render over the
// slower of the synthesis and the encoding alone (the start-up counted in
// the render only). cpu_over_wall: the render's processor time over its
// wall time (near 1 + the faster stage's share when the two stages run side
// by side; near 1 when a loaded machine gives the process one core).
// Args: input, format (0 FLAC, 1 Ogg Vorbis, 2 Opus, 3 MP3).
void BM_EncodingBeside(benchmark::State& state) {
  static const audio::FileFormat kFormats[] = {audio::FileFormat::flac, audio::FileFormat::ogg, audio::FileFormat::opus,
                                               audio::FileFormat::mp3};
  const ProgramInput& in = kProgramInputs[state.range(0)];
  const audio::FileFormat format = kFormats[state.range(1)];
  const std::string ext = audio::format_name(format);
  state.SetLabel(std::string(in.label) + " to " + ext + " at 48000 Hz");
  if (!std::filesystem::exists(in.path)) {
    state.SkipWithError("the music is not there");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string out = (dir / ("vozivezivu_beside." + ext)).string();
  const std::string raw = (dir / "vozivezivu_beside.raw").string();
  const std::string encoded = (dir / ("vozivezivu_beside_alone." + ext)).string();
  const std::string blip = (dir / "vozivezivu_beside_start.raw").string();
  double render = 0, render_cpu = 0, synthesis = 0, encoding = 0, start_up = 0;
  for (auto _ : state) {
    const Run r = run_program(in.path, out, 48000, 0);
    const Run base = run_program(in.path, raw, 48000, 4, true);
    const double e = base.ok ? encode_alone(raw, encoded, format, 48000) : 0;
    std::filesystem::remove(raw);
    const Run start = run_program(in.path, blip, 48000, 4, false, "0.001");
    if (!r.ok || !base.ok || e <= 0 || !start.ok) {
      state.SkipWithError("a render failed");
      return;
    }
    state.SetIterationTime(r.wall_seconds);
    render += r.wall_seconds;
    render_cpu += r.cpu_seconds;
    synthesis += base.wall_seconds;
    encoding += e;
    start_up += start.wall_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  const double slower = std::max(synthesis, start_up + encoding);
  state.counters["render_s"] = render / n;
  state.counters["synthesis_s"] = synthesis / n;
  state.counters["encoding_s"] = encoding / n;
  state.counters["start_up_s"] = start_up / n;
  state.counters["ratio"] = render / slower;
  state.counters["raw_ratio"] = render / std::max(synthesis, encoding);
  state.counters["cpu_over_wall"] = render_cpu / render;
  state.counters["within_15pct"] = render <= 1.15 * slower ? 1 : 0;
}
BENCHMARK(BM_EncodingBeside)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Live play through the sound device as the program runs it (LiveOutput on
// SDL's disk driver, writing to /dev/null, at 48000 Hz with the device's
// 20 ms blocks): the processor time of the device's thread (the sound path's
// blocks and SDL's own work) per second of music, as a share of one core.
// Second argument 0: the blocks back to back, without waiting (the caches
// stay warm); 1: paced as a sound card paces them, the thread sleeping a
// block's time between blocks as it does in live play, where each block
// finds the caches cold (on a virtual machine, after a sleep, often its
// level-3 cache too): the share live play pays.
void BM_LiveDevice(benchmark::State& state) {
  DORIVU* m = module_for(state);
  if (!m) return;
  const bool paced = state.range(1) != 0;
  constexpr int kDeviceRate = 48000;
  const uint64_t seconds = paced ? 4 : 5;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  if (paced)
    unsetenv("SDL_DISKAUDIODELAY");  // the driver waits a block's time
  else
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  start(m);
  double cpu = 0, music = 0;
  for (auto _ : state) {
    audio::LiveOutput live(platform::machine());
    audio::LiveOutput::Settings settings;
    settings.rate = kDeviceRate;
    if (!live.start(settings) || !live.has_device()) {
      state.SkipWithError("no disk device");
      break;
    }
    while (live.stats().device_frames < seconds * kDeviceRate)
      std::this_thread::sleep_for(std::chrono::milliseconds(paced ? 20 : 1));
    live.stop();
    cpu += live.stats().callback_cpu_seconds;
    music += static_cast<double>(live.stats().device_frames) / kDeviceRate;
  }
  machine_remove_int(dorivu_music_handler);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIODELAY");
  state.counters["core_percent"] = 100.0 * cpu / music;
  state.SetLabel(std::string(kModules[state.range(0)]) + (paced ? ", paced" : ", back to back"));
}
BENCHMARK(BM_LiveDevice)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
