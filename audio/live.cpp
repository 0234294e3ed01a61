// Live sound: the sound card through SDL2 (its audio subsystem only).
//
// The device's callback asks for a block of frames at the device's rate; the
// machine makes the chip frames that cover it (running the player's timer on
// the way), and the resampler turns them into the device's rate. Frames the
// resampler gave beyond the block wait for the next one. So the sound card
// paces the music, and the machine clock is the chip's own.
//
// Without a device a thread moves the machine clock in step with the wall
// clock, so that the music, and whatever shows it, goes on in real time.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "audio/audio.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"

namespace audio {

namespace {

constexpr int kFallbackRate = 48000;
// The device buffer: short, so that stopping and the pause are heard at
// once, and long enough that the sound thread wakes only about 50 times a
// second.
constexpr int kBufferMs = 20;
constexpr size_t kMaxChipChunk = 4096;                     // frames pulled from the machine at once
constexpr auto kClockStep = std::chrono::milliseconds(5);  // the silent clock's step
constexpr uint64_t kMaxCatchUp = kChipRate / 5;            // the most it makes up at once

uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

struct LiveOutput::Clock {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

struct LiveOutput::Counters {
  std::atomic<uint64_t> callbacks{0};
  std::atomic<uint64_t> device_frames{0};
  std::atomic<uint64_t> cpu_ns{0};
  std::atomic<double> latency_frames{0.0};  // at the device rate, as the last callback left it
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point stopped;
  bool running = false;
};

LiveOutput::LiveOutput(platform::Machine& machine)
    : machine_(machine), chip_frames_(kMaxChipChunk * 2), counters_(std::make_unique<Counters>()) {}

LiveOutput::~LiveOutput() { stop(); }

namespace {
// ALSA's library prints its configuration errors straight to stderr while SDL
// looks for a device (eight lines on a machine without a sound card); the
// program says itself, in one line, when there is no device.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

bool LiveOutput::start(const Settings& settings) {
  if (running_) return false;
  counters_ = std::make_unique<Counters>();
  pending_.clear();
  machine_.set_clock_owned_by_renderer(true);
  machine_.discard_pending_frames();  // the start-up's port time is not music

  std::string why;
  snd_lib_error_set_handler(quiet_alsa_errors);   // the same library SDL opens
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays the terminal's
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "vozivezivu");
  // The sound system's threads (SDL's, the sound server's) start with the
  // signals sent to the process blocked, so that those all go to the main
  // thread.
  platform::ProcessSignalsHeld held;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
  } else {
    int rate = settings.rate;
    if (rate <= 0) {
      SDL_AudioSpec def{};
      rate = SDL_GetDefaultAudioInfo(nullptr, &def, 0) == 0 && def.freq > 0 ? def.freq : kFallbackRate;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    // A power of two, as SDL prefers: about kBufferMs at the device's rate.
    int frames = settings.buffer_frames;
    if (frames <= 0) {
      frames = 64;
      while (frames * 1000 < rate * kBufferMs) frames *= 2;
    }
    want.samples = static_cast<Uint16>(std::clamp(frames, 64, 8192));
    want.callback = &LiveOutput::sdl_callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0) {
      why = SDL_GetError();
    } else {
      // The device opens paused (SDL then plays silence) and starts pulling
      // the machine's frames once the resampler for its rate is ready.
      device_rate_ = have.freq;
      buffer_frames_ = have.samples;
      resampler_ = std::make_unique<Resampler>(kChipRate, device_rate_);
      if (!resampler_->error().empty()) {
        why = resampler_->error();
        SDL_CloseAudioDevice(device_);
        device_ = 0;
      }
    }
    if (device_ == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  counters_->started = std::chrono::steady_clock::now();
  counters_->running = true;
  running_ = true;
  if (device_ != 0) {
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  std::fprintf(stderr, "vozivezivu: no sound device (%s); playing on without sound\n",
               why.empty() ? "unknown reason" : why.c_str());
  device_rate_ = 0;
  buffer_frames_ = 0;
  clock_ = std::make_unique<Clock>();
  clock_->thread = platform::helper_thread([this] { silent_clock(); });
  return true;
}

void LiveOutput::stop() {
  if (!running_) return;
  if (device_ != 0) {
    // Closing waits for a callback that is running; none starts afterwards.
    // (Pausing first would only feed the device silence until it closes.)
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  if (clock_) {
    {
      std::lock_guard<std::mutex> lock(clock_->mutex);
      clock_->stop = true;
    }
    clock_->wake.notify_all();
    clock_->thread.join();
    clock_.reset();
  }
  counters_->stopped = std::chrono::steady_clock::now();
  counters_->running = false;
  machine_.set_clock_owned_by_renderer(false);
  running_ = false;
}

void LiveOutput::drain() {
  if (!running_ || device_ == 0) return;
  // The device plays what the last callback left in flight, and then the
  // block it holds, while asking for more (silence, or whatever the machine
  // makes meanwhile).
  const uint64_t in_flight =
      static_cast<uint64_t>(std::ceil(counters_->latency_frames.load(std::memory_order_relaxed))) +
      static_cast<uint64_t>(buffer_frames_);
  const uint64_t target = counters_->device_frames.load() + in_flight;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (counters_->device_frames.load() < target && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LiveOutput::sdl_callback(void* self, uint8_t* stream, int len) {
  auto* out = static_cast<LiveOutput*>(self);
  const uint64_t t0 = thread_cpu_ns();
  out->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / (2 * sizeof(int16_t)));
  out->counters_->cpu_ns.fetch_add(thread_cpu_ns() - t0, std::memory_order_relaxed);
  out->counters_->callbacks.fetch_add(1, std::memory_order_relaxed);
  out->counters_->device_frames.fetch_add(static_cast<size_t>(len) / (2 * sizeof(int16_t)), std::memory_order_relaxed);
}

void LiveOutput::fill(int16_t* out, size_t frames) {
  while (pending_.size() < frames * 2) {
    const size_t missing = frames - pending_.size() / 2;
    // The chip frames that cover what is missing; the resampler's own delay
    // may ask for one more round at the start.
    size_t chip = static_cast<size_t>((static_cast<uint64_t>(missing) * kChipRate + device_rate_ - 1) / device_rate_);
    chip = std::clamp<size_t>(chip, 1, kMaxChipChunk);
    machine_.run(chip_frames_.data(), chip);
    Clipping clipping;
    apply_volume(chip_frames_.data(), chip, volume(), &clipping);
    if (clipping.samples > 0) {
      clipped_.fetch_add(clipping.samples, std::memory_order_relaxed);
      if (clipping.peak > clip_peak_.load(std::memory_order_relaxed))
        clip_peak_.store(clipping.peak, std::memory_order_relaxed);  // one writer: the device's thread
    }
    resampler_->process(chip_frames_.data(), chip, pending_);
  }
  std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * 2), out);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * 2));
  // A frame made now reaches the speaker after the resampler's delay, what
  // waits here, and the block just given to the device.
  counters_->latency_frames.store(resampler_->delay_frames() + static_cast<double>(pending_.size() / 2 + frames),
                                  std::memory_order_relaxed);
}

void LiveOutput::silent_clock() {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  uint64_t made = 0;
  std::unique_lock<std::mutex> lock(clock_->mutex);
  while (!clock_->stop) {
    clock_->wake.wait_for(lock, kClockStep, [this] { return clock_->stop; });
    if (clock_->stop) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count();
    const uint64_t t = static_cast<uint64_t>(ns);
    const uint64_t due = t / 1000000000u * kChipRate + t % 1000000000u * kChipRate / 1000000000u;
    if (due <= made) continue;
    // Time the machine could not keep up with (a stalled or suspended
    // process) is skipped, as a sound card would, not played fast afterwards.
    if (due - made > kMaxCatchUp) made = due - kMaxCatchUp;
    const size_t n = static_cast<size_t>(due - made);
    lock.unlock();
    const uint64_t c0 = thread_cpu_ns();
    machine_.advance(n);
    counters_->cpu_ns.fetch_add(thread_cpu_ns() - c0, std::memory_order_relaxed);
    counters_->callbacks.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    made += n;
  }
}

double LiveOutput::latency_seconds() const {
  if (device_rate_ <= 0) return 0.0;
  return counters_->latency_frames.load(std::memory_order_relaxed) / device_rate_;
}

LiveOutput::Stats LiveOutput::stats() const {
  Stats s;
  s.callbacks = counters_->callbacks.load();
  s.device_frames = counters_->device_frames.load();
  s.callback_cpu_seconds = static_cast<double>(counters_->cpu_ns.load()) / 1e9;
  const auto end = counters_->running ? std::chrono::steady_clock::now() : counters_->stopped;
  s.wall_seconds = std::chrono::duration<double>(end - counters_->started).count();
  return s;
}

}  // namespace audio
