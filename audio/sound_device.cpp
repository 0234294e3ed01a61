// The sound card through SDL2, a sink that paces itself; see sink.h.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <pthread.h>

#include "audio/sink.h"
#include "audio/sound_path.h"
#include "platform/stop_signals.h"

namespace audio {

namespace {

constexpr int kFallbackRate = 48000;
// The device buffer: short, so that stopping and the pause are heard at
// once, and long enough that the sound thread wakes only about 50 times a
// second.
constexpr int kBufferMs = 20;

// A thread's processor time so far, by its clock; false once the thread has
// ended.
bool cpu_clock_ns(clockid_t clock, uint64_t* ns) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return false;
  *ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

// ALSA's library prints its configuration errors straight to stderr while SDL
// looks for a device (eight lines on a machine without a sound card); the
// program says itself, in one line, when there is no device.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// No device: "no sound device (WHY)", WHY the sound system's word for it.
bool no_device(base::Fault* fault, const std::string& why) {
  base::Fault missing("no sound device (" + why + ")");
  missing.cause = why;
  return base::fail(fault, std::move(missing));
}

}  // namespace

SoundDevice::SoundDevice(int buffer_frames) : asked_buffer_frames_(buffer_frames) {}

SoundDevice::~SoundDevice() { close(nullptr); }

bool SoundDevice::open(int rate, base::Fault* fault) {
  if (device_ != 0) return true;
  rate_ = 0;
  buffer_frames_ = 0;
  callbacks_ = 0;
  device_frames_ = 0;
  cpu_ns_ = 0;
  thread_clock_known_ = false;
  latency_frames_ = 0.0;
  waiting_.clear();
  path_ = nullptr;
  snd_lib_error_set_handler(quiet_alsa_errors);   // the same library SDL opens
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C stays the terminal's
  SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "vozivezivu");
  // The sound system's threads (SDL's, the sound server's) start with the
  // signals sent to the process blocked, so that those all go to the main
  // thread.
  platform::ProcessSignalsHeld held;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return no_device(fault, SDL_GetError());
  if (rate <= 0) {
    SDL_AudioSpec def{};
    rate = SDL_GetDefaultAudioInfo(nullptr, &def, 0) == 0 && def.freq > 0 ? def.freq : kFallbackRate;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  // A power of two, as SDL prefers: about kBufferMs at the device's rate.
  int frames = asked_buffer_frames_;
  if (frames <= 0) {
    frames = 64;
    while (frames * 1000 < rate * kBufferMs) frames *= 2;
  }
  want.samples = static_cast<Uint16>(std::clamp(frames, 64, 8192));
  want.callback = &SoundDevice::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The device opens paused (SDL then plays silence) and starts asking for
  // frames at start().
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    const std::string why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return no_device(fault, why);
  }
  rate_ = have.freq;
  buffer_frames_ = have.samples;
  return true;
}

void SoundDevice::start(SoundPath& path) {
  if (device_ == 0) return;
  path_ = &path;
  platform::ProcessSignalsHeld held;
  SDL_PauseAudioDevice(device_, 0);
}

// The frames go straight into the block the device is filling, and what is
// beyond it waits for the next block.
bool SoundDevice::write(const int16_t* stereo, size_t frames, base::Fault*) {
  const size_t now = std::min(frames, block_left_);
  if (now > 0) {
    std::copy(stereo, stereo + now * 2, block_);
    block_ += now * 2;
    block_left_ -= now;
  }
  waiting_.insert(waiting_.end(), stereo + now * 2, stereo + frames * 2);
  return true;
}

void SoundDevice::discard() {
  close(nullptr);
  rate_ = 0;
  buffer_frames_ = 0;
}

bool SoundDevice::close(base::Fault*) {
  if (device_ == 0) return true;
  // The device's thread ends with the device: its processor time is kept.
  cpu_ns_.store(cpu_ns(), std::memory_order_relaxed);
  thread_clock_known_.store(false, std::memory_order_release);
  // Closing waits for a callback that is running; none starts afterwards.
  // (Pausing first would only feed the device silence until it closes.)
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  path_ = nullptr;
  return true;
}

uint64_t SoundDevice::cpu_ns() const {
  uint64_t now = 0;
  if (thread_clock_known_.load(std::memory_order_acquire) && cpu_clock_ns(thread_clock_, &now))
    return now - thread_start_ns_;
  return cpu_ns_.load(std::memory_order_relaxed);
}

void SoundDevice::callback(void* self, uint8_t* stream, int len) {
  auto* device = static_cast<SoundDevice*>(self);
  // The thread's clock is learnt once; its processor time is read only when
  // asked for (cpu_ns()), not twice a block: the first system call after the
  // thread's sleep costs about as much as a tenth of the block's work.
  if (device->callbacks_.load(std::memory_order_relaxed) == 0) device->learn_thread_clock();
  const size_t frames = static_cast<size_t>(len) / (2 * sizeof(int16_t));
  device->fill(reinterpret_cast<int16_t*>(stream), frames);
  device->callbacks_.fetch_add(1, std::memory_order_relaxed);
  device->device_frames_.fetch_add(frames, std::memory_order_relaxed);
}

void SoundDevice::learn_thread_clock() {
  clockid_t clock{};
  uint64_t now = 0;
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0 || !cpu_clock_ns(clock, &now)) return;
  thread_clock_ = clock;
  thread_start_ns_ = now;
  thread_clock_known_.store(true, std::memory_order_release);
}

void SoundDevice::fill(int16_t* out, size_t frames) {
  if (!path_) {
    std::memset(out, 0, frames * 2 * sizeof(int16_t));
    return;
  }
  // What waits from the last block first, then the path's frames (write()).
  const size_t kept = std::min(frames, waiting_.size() / 2);
  std::copy(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(kept * 2), out);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(kept * 2));
  block_ = out + kept * 2;
  block_left_ = frames - kept;
  while (block_left_ > 0) path_->pull(block_left_);
  block_ = nullptr;
  // A frame made now reaches the speaker after the resampler's delay, what
  // waits here, and the block just given to the device.
  latency_frames_.store(path_->delay_frames() + static_cast<double>(waiting_.size() / 2 + frames),
                        std::memory_order_relaxed);
}

}  // namespace audio
