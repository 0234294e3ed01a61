// The machine: its clock, its timer callbacks and its lock.
//
// The clock counts the chip's frames (49716 a second). A timer callback with a
// period of P ticks of the 1.193181 MHz timer clock falls due every
// P * 49716 / 1193181 frames; the due times are kept exactly, in units of
// 1 / (1193181 * 49716) s, so the callbacks never drift from the music.
// A callback due at time T runs before the first frame whose start time
// (frame * 1193181 in those units) is at or after T.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace platform {

Machine::Machine() { configure(CardConfig{}); }
Machine::~Machine() = default;

void Machine::configure(const CardConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  card_ = std::make_unique<Card>(config);
  frames_ = 0;
  timers_.clear();
  attach_observer();
}

void Machine::attach_observer() {
  card_->set_write_observer([this](uint16_t reg, uint8_t value) {
    if (log_) log_->write(reg, value, frames_);
    for (auto& l : listeners_) l(reg, value, frames_);
  });
}

void Machine::set_register_log(RegisterLog* log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  log_ = log;
}

void Machine::add_write_listener(std::function<void(uint16_t, uint8_t, uint64_t)> listener) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void Machine::clear_write_listeners() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  listeners_.clear();
}

int Machine::install_int_ex(TimerProc proc, long ticks) {
  if (!proc || ticks <= 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const uint64_t now = frames_ * kTimerClock;
  for (auto& t : timers_) {
    if (t.proc == proc) {
      t.period = static_cast<uint64_t>(ticks);
      t.due = now + t.period * kFrameRate;
      return 0;
    }
  }
  timers_.push_back({proc, static_cast<uint64_t>(ticks), now + static_cast<uint64_t>(ticks) * kFrameRate});
  return 0;
}

void Machine::remove_int(TimerProc proc) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [proc](const Timer& t) { return t.proc == proc; }),
                timers_.end());
}

bool Machine::has_timer(TimerProc proc) const {
  return std::any_of(timers_.begin(), timers_.end(), [proc](const Timer& t) { return t.proc == proc; });
}

void Machine::fire_due_timers() {
  const uint64_t now = frames_ * kTimerClock;
  // A callback may install or remove timers; look each one up again by
  // position and proc after every call.
  for (size_t i = 0; i < timers_.size(); ++i) {
    while (i < timers_.size() && timers_[i].due <= now) {
      const TimerProc proc = timers_[i].proc;
      timers_[i].due += timers_[i].period * kFrameRate;
      proc();
      if (i >= timers_.size() || timers_[i].proc != proc) break;
    }
  }
}

size_t Machine::frames_to_next_timer() const {
  uint64_t best = UINT64_MAX;
  const uint64_t now = frames_ * kTimerClock;
  for (const auto& t : timers_) {
    const uint64_t ahead = t.due > now ? t.due - now : 0;
    best = std::min(best, (ahead + kTimerClock - 1) / kTimerClock);
  }
  return best > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(best);
}

void Machine::step(int16_t* stereo, size_t frames, bool keep) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  while (frames > 0) {
    fire_due_timers();
    size_t chunk = std::min(frames, std::max<size_t>(1, frames_to_next_timer()));
    if (keep) {
      card_->generate(stereo, chunk);
      stereo += chunk * 2;
    } else {
      card_->skip(chunk);
    }
    frames_ += chunk;
    frames -= chunk;
  }
}

void Machine::run(int16_t* stereo, size_t frames) { step(stereo, frames, true); }
void Machine::advance(size_t frames) { step(nullptr, frames, false); }

void Machine::rest(unsigned ms) {
  if (renderer_owns_clock_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  advance(static_cast<size_t>((static_cast<uint64_t>(ms) * kFrameRate + 999) / 1000));
}

Machine& machine() {
  static Machine the_machine;
  return the_machine;
}

}  // namespace platform

// ---- DOS and sound-library services ------------------------------------------------------------

int _fm_port = -1;

namespace {
int sb_dsp_version_read = -1;  // what the last DSP version read found; the mixer depends on it
}

void outportb(unsigned short port, unsigned char value) {
  auto& m = platform::machine();
  std::lock_guard<std::recursive_mutex> lock(m.mutex());
  m.card().out(port, value);
}

unsigned char inportb(unsigned short port) {
  auto& m = platform::machine();
  std::lock_guard<std::recursive_mutex> lock(m.mutex());
  return m.card().in(port);
}

int _sb_read_dsp_version(void) {
  sb_dsp_version_read = platform::machine().card().dsp_version();
  return sb_dsp_version_read;
}

int _sb_set_mixer(int digi_volume, int midi_volume) {
  (void)digi_volume;  // the emulated card has no digital sound
  if (sb_dsp_version_read < 0x300) return -1;
  if (midi_volume >= 0) platform::machine().card().set_fm_volume(std::clamp(midi_volume, 0, 255));
  return 0;
}

int machine_install_int_ex(void (*proc)(void), long speed) { return platform::machine().install_int_ex(proc, speed); }
void machine_remove_int(void (*proc)(void)) { platform::machine().remove_int(proc); }
void machine_rest(unsigned int ms) { platform::machine().rest(ms); }
