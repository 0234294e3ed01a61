// Live sound: the sound path (sound_path.h) into the sound device (sink.h),
// whose callback runs it a block at a time, so that the sound card paces the
// music on the chip's own clock.
//
// Without a device a thread moves the machine clock in step with the wall
// clock, so that the music, and whatever shows it, goes on in real time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "audio/audio.h"
#include "audio/sink.h"
#include "audio/sound_path.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"

namespace audio {

namespace {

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

// The silent clock's steps and the processor time they took, and the wall
// clock of the session.
struct LiveOutput::Counters {
  std::atomic<uint64_t> steps{0};
  std::atomic<uint64_t> cpu_ns{0};
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point stopped;
  bool running = false;
};

LiveOutput::LiveOutput(platform::Machine& machine) : machine_(machine), counters_(std::make_unique<Counters>()) {}

LiveOutput::~LiveOutput() { stop(); }

bool LiveOutput::start(const Settings& settings) {
  if (running_) return false;
  counters_ = std::make_unique<Counters>();
  machine_.set_clock_owned_by_renderer(true);
  machine_.discard_pending_frames();  // the start-up's port time is not music

  path_.reset();
  device_ = std::make_unique<SoundDevice>(settings.buffer_frames);
  SoundPath::Settings path;
  path.rate = settings.rate;
  path.volume_percent = volume();
  path_ = std::make_unique<SoundPath>(machine_, *device_, path);
  base::Fault fault;
  const bool opened = path_->open(&fault);

  counters_->started = std::chrono::steady_clock::now();
  counters_->running = true;
  running_ = true;
  if (opened) {
    device_->start(*path_);
    return true;
  }

  const std::string& why = fault.cause.empty() ? fault.what : fault.cause;
  std::fprintf(stderr, "vozivezivu: no sound device (%s); playing on without sound\n",
               why.empty() ? "unknown reason" : why.c_str());
  clock_ = std::make_unique<Clock>();
  clock_->thread = platform::helper_thread([this] { silent_clock(); });
  return true;
}

void LiveOutput::stop() {
  if (!running_) return;
  if (device_) device_->close(nullptr);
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
  if (!running_ || !has_device()) return;
  // The device plays what the last callback left in flight, and then the
  // block it holds, while asking for more (silence, or whatever the machine
  // makes meanwhile).
  const uint64_t in_flight =
      static_cast<uint64_t>(std::ceil(device_->latency_frames())) + static_cast<uint64_t>(device_->buffer_frames());
  const uint64_t target = device_->device_frames() + in_flight;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (device_->device_frames() < target && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool LiveOutput::has_device() const { return device_ && device_->is_open(); }

int LiveOutput::device_rate() const { return device_ ? device_->rate() : 0; }

int LiveOutput::buffer_frames() const { return device_ ? device_->buffer_frames() : 0; }

void LiveOutput::set_volume(double percent) {
  volume_percent_.store(percent, std::memory_order_relaxed);
  if (path_) path_->set_volume(percent);
}

Clipping LiveOutput::clipping() const { return path_ ? path_->clipping() : Clipping{}; }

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
    counters_->steps.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    made += n;
  }
}

double LiveOutput::latency_seconds() const {
  if (device_rate() <= 0) return 0.0;
  return device_->latency_frames() / device_->rate();
}

LiveOutput::Stats LiveOutput::stats() const {
  Stats s;
  s.callbacks = counters_->steps.load();
  uint64_t cpu_ns = counters_->cpu_ns.load();
  if (device_) {
    s.callbacks += device_->callbacks();
    s.device_frames = device_->device_frames();
    cpu_ns += device_->cpu_ns();
  }
  s.callback_cpu_seconds = static_cast<double>(cpu_ns) / 1e9;
  const auto end = counters_->running ? std::chrono::steady_clock::now() : counters_->stopped;
  s.wall_seconds = std::chrono::duration<double>(end - counters_->started).count();
  return s;
}

}  // namespace audio
