// The machine: its clock, its timer callbacks and its lock.
//
// The clock counts the chip's frames (49716 a second). A timer callback with a
// period of P ticks of the 1.193181 MHz timer clock falls due every
// P * 49716 / 1193181 frames; the due times are kept exactly, in units of
// 1 / (1193181 * 49716) s, so the callbacks never drift from the music.
// A callback due at time T runs before the first frame whose start time
// (frame * 1193181 in those units) is at or after T.
//
// Port accesses. Every access takes kPortAccessNs of machine time; 35 or so
// make a frame. A driver waits by reading the status port over and over, and
// a read changes nothing on the card, so the value a read returns can only
// change when a frame is made or a port is written. A read that goes to the
// card starts a read run: the port, its value and the number of further
// reads whose bus time still stays within the current frame. Further reads of
// that port are answered from the run, and a thread that holds the lock
// through a Machine::Lock (the FM driver's register write, the timer
// callbacks) answers them without taking the lock again. Whatever next
// touches the card or the clock first passes the run's bus time in one step
// (it makes no frame) and ends the run; a port write starts a new run for the
// port last read. The frames made and every value read are those of one
// access at a time.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "reglog/register_log.h"
#include "reglog/vgm_log.h"

namespace platform {

namespace {
// A tag of the calling thread, unique among the threads alive: the address
// of a thread-local object.
uintptr_t this_thread_tag() {
  static thread_local const char tag = 0;
  return reinterpret_cast<uintptr_t>(&tag);
}

constexpr uint64_t kFrameNs = 1000000000;  // one frame, in ns * kFrameRate
}  // namespace

namespace {
thread_local LookWhileWaiting* looking = nullptr;  // the calling thread's innermost
}  // namespace

LookWhileWaiting::LookWhileWaiting(std::function<void()> look) : look_(std::move(look)), outer_(looking) {
  looking = this;
}

LookWhileWaiting::~LookWhileWaiting() { looking = outer_; }

void MachineMutex::wait() {
  LookWhileWaiting* const watcher = looking;
  if (!watcher) {
    mutex_.lock();
    return;
  }
  // Each wait ends at a time of the wall clock (a step back of the clock
  // delays that one look by as much): the library's timed lock by the steady
  // clock is a call the thread-checking build does not see, so that it would
  // take the lock for not held and report its unlock.
  while (!mutex_.try_lock_until(std::chrono::system_clock::now() + LookWhileWaiting::kEvery)) {
    looking = nullptr;
    watcher->look_();
    looking = watcher;
  }
}

Machine::Machine() { configure(CardConfig{}); }

Machine::~Machine() = default;

Machine::Lock::Lock(Machine& machine) : machine_(machine) {
  machine_.mutex_.lock();
  outer_holder_ = machine_.lock_holder_.load(std::memory_order_relaxed);
  machine_.lock_holder_.store(this_thread_tag(), std::memory_order_relaxed);
}

Machine::Lock::~Lock() {
  machine_.lock_holder_.store(outer_holder_, std::memory_order_relaxed);
  machine_.mutex_.unlock();
}

// The holder's tag is only ever this thread's own while this thread holds
// the lock: it is set after taking it and put back before letting it go.
bool Machine::this_thread_holds_lock() const {
  return lock_holder_.load(std::memory_order_relaxed) == this_thread_tag();
}

void Machine::configure(const CardConfig& config) {
  std::lock_guard<MachineMutex> lock(mutex_);
  finish_register_log();  // its frames and its card end here
  card_ = std::make_unique<Card>(config);
  frames_ = 0;
  timer_runs_ = 0;
  detoured_log_ = nullptr;
  in_detour_ = false;
  log_skipped_ = 0;
  timers_.clear();
  read_run_ = ReadRun{};
  io_time_ = 0;
  pending_.clear();
  pending_read_ = 0;
  pause_asked_ = false;
  pause_level_ = kPauseFadeFrames;
  pause_way_ = 0;
  sound_end_ = UINT64_MAX;
  sound_end_fade_ = 0;
  frame_writes_ = nullptr;
  attach_observer();
}

void Machine::replace_card(const CardConfig& config) {
  std::lock_guard<MachineMutex> lock(mutex_);
  settle_read_run();
  card_ = std::make_unique<Card>(config);
  read_run_ = ReadRun{};
  attach_observer();
}

void Machine::reset_card() {
  std::lock_guard<MachineMutex> lock(mutex_);
  const chip::PartMask muted = card_->muted();
  card_ = std::make_unique<Card>(card_->config());
  card_->set_muted(muted);
  read_run_ = ReadRun{};
  io_time_ = 0;
  pending_.clear();
  pending_read_ = 0;
  attach_observer();
}

void Machine::set_frame_writes(FrameWrites* writes) {
  std::lock_guard<MachineMutex> lock(mutex_);
  frame_writes_ = writes;
}

void Machine::attach_observer() {
  card_->set_write_observer([this](uint16_t reg, uint8_t value) {
    const uint64_t now = frames();
    if (log_) log_->write(reg, value, now - log_skipped_);
    for (auto& l : listeners_) l(reg, value, now);
  });
}

namespace {
bool is_vgm_name(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".vgm";
}
}  // namespace

bool Machine::start_register_log(const std::string& path, const std::string& title) {
  std::lock_guard<MachineMutex> lock(mutex_);
  std::unique_ptr<RegisterLogWriter> log;
  if (is_vgm_name(path)) {
    auto vgm = std::make_unique<reglog::VgmLog>();
    if (!vgm->open(path, card_->config().chip)) return false;
    vgm->set_title(title);
    log = std::move(vgm);
  } else {
    auto text = std::make_unique<reglog::RegisterLog>();
    if (!text->open(path, card_->config().chip, log_frames(), card_log_comment(card_->config()))) return false;
    log = std::move(text);
  }
  owned_log_ = std::move(log);
  log_ = owned_log_.get();
  return true;
}

void Machine::mark_register_log_position() {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (log_) log_->mark_position(log_frames());
}

void Machine::mark_register_log_loop(uint64_t frame) {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (log_) log_->set_loop_start(frame - log_skipped_);
}

void Machine::mark_register_log_music_end(uint64_t frames) {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (log_) log_->music_ends(frames);
}

void Machine::mark_register_log_sound_end(uint64_t frames) {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (log_) log_->sound_ends(frames);
}

void Machine::begin_log_detour() {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (in_detour_) return;
  in_detour_ = true;
  detoured_log_ = log_;
  log_ = nullptr;
  detour_start_ = frames();
}

void Machine::end_log_detour() {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (!in_detour_) return;
  in_detour_ = false;
  log_skipped_ += frames() - detour_start_;
  log_ = detoured_log_;
  detoured_log_ = nullptr;
}

bool Machine::finish_register_log() {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (!owned_log_) return true;
  const bool ok = owned_log_->close(log_frames());
  if (log_ == owned_log_.get()) log_ = nullptr;
  if (detoured_log_ == owned_log_.get()) detoured_log_ = nullptr;
  owned_log_.reset();
  return ok;
}

void Machine::add_write_listener(std::function<void(uint16_t, uint8_t, uint64_t)> listener) {
  std::lock_guard<MachineMutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void Machine::clear_write_listeners() {
  std::lock_guard<MachineMutex> lock(mutex_);
  listeners_.clear();
}

int Machine::install_int_ex(TimerProc proc, long ticks) {
  if (!proc || ticks <= 0) return -1;
  std::lock_guard<MachineMutex> lock(mutex_);
  const uint64_t period = static_cast<uint64_t>(ticks);
  for (auto& t : timers_) {
    if (t.proc == proc) {
      // Already installed: the new period counts from its last tick (or its
      // installation), as though the change had been made right then, so a
      // callback that re-arms itself keeps its time however long it ran.
      const uint64_t last = t.due - t.period * kFrameRate;
      t.period = period;
      t.due = last + period * kFrameRate;
      return 0;
    }
  }
  timers_.push_back({proc, period, frames() * kTimerClock + period * kFrameRate, next_order_++});
  return 0;
}

void Machine::remove_int(TimerProc proc) {
  std::lock_guard<MachineMutex> lock(mutex_);
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [proc](const Timer& t) { return t.proc == proc; }),
                timers_.end());
}

bool Machine::has_timer(TimerProc proc) const {
  std::lock_guard<MachineMutex> lock(mutex_);
  return std::any_of(timers_.begin(), timers_.end(), [proc](const Timer& t) { return t.proc == proc; });
}

void Machine::fire_due_timers() {
  if (firing_) return;  // called from inside a callback: the ticks wait until it returns
  // A callback may install or remove timers, itself included, so the list is
  // searched again after every call: the earliest due first, ties in the
  // order of installation. Catching up runs a callback back to back.
  for (;;) {
    const uint64_t now = frames() * kTimerClock;  // a callback may have moved the clock
    Timer* next = nullptr;
    for (auto& t : timers_) {
      if (t.due <= now && (!next || t.due < next->due || (t.due == next->due && t.order < next->order))) next = &t;
    }
    if (!next) return;
    const TimerProc proc = next->proc;
    next->due += next->period * kFrameRate;
    firing_ = true;
    timer_runs_.fetch_add(1, std::memory_order_relaxed);
    proc();
    firing_ = false;
  }
}

size_t Machine::frames_to_next_timer_locked(TimerProc only) const {
  uint64_t best = UINT64_MAX;
  const uint64_t now = frames() * kTimerClock;
  for (const auto& t : timers_) {
    if (only && t.proc != only) continue;
    const uint64_t ahead = t.due > now ? t.due - now : 0;
    best = std::min(best, (ahead + kTimerClock - 1) / kTimerClock);
  }
  return best > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(best);
}

size_t Machine::frames_to_next_timer() const {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (firing_) return SIZE_MAX;  // nothing fires until the running callback returns
  return frames_to_next_timer_locked();
}

size_t Machine::frames_to_timer(TimerProc proc) const {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (firing_) return SIZE_MAX;
  return frames_to_next_timer_locked(proc);
}

void Machine::make_frames(int16_t* stereo, size_t frames) {
  settle_read_run();
  if (stereo) {
    card_->generate(stereo, frames);
  } else {
    card_->skip(frames);
  }
  frames_.fetch_add(frames, std::memory_order_relaxed);
}

void Machine::port_out(uint16_t port, uint8_t value) {
  std::lock_guard<MachineMutex> lock(mutex_);
  const uint16_t read_port = settle_read_run();
  if (port_observer_) port_observer_->out(port, value);
  card_->out(port, value);
  pass_port_access_time(1);
  // A driver reads the status again right after a write, to wait.
  if (read_port != 0) start_read_run(read_port);
}

bool Machine::take_read_from_run(uint16_t port) {
  if (read_run_.port != port || read_run_.reads >= read_run_.budget) return false;
  ++read_run_.reads;
  return true;
}

uint8_t Machine::port_in(uint16_t port) {
  if (this_thread_holds_lock() && take_read_from_run(port)) return read_run_.value;
  return port_in_locked(port);
}

uint8_t Machine::port_in_locked(uint16_t port) {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (take_read_from_run(port)) return read_run_.value;
  settle_read_run();
  uint8_t value = card_->in(port);
  pass_port_access_time(1);
  if (port_observer_) return port_observer_->in(port, value);
  start_read_run(port);
  return value;
}

void Machine::set_port_observer(PortObserver* observer) {
  std::lock_guard<MachineMutex> lock(mutex_);
  settle_read_run();
  port_observer_ = observer;
}

uint16_t Machine::settle_read_run() {
  const ReadRun run = read_run_;
  read_run_ = ReadRun{};
  if (run.reads > 0) pass_port_access_time(run.reads);
  return run.port;
}

void Machine::start_read_run(uint16_t port) {
  constexpr uint64_t kAccess = kPortAccessNs * kFrameRate;
  read_run_.port = port;
  read_run_.budget = static_cast<uint32_t>((kFrameNs - 1 - io_time_) / kAccess);
  // With no read to spare the run still names the port, so that the next
  // write starts a run for it again.
  read_run_.value = read_run_.budget > 0 ? card_->in(port) : 0;
  read_run_.reads = 0;
}

void Machine::discard_pending_frames() {
  std::lock_guard<MachineMutex> lock(mutex_);
  drop_pending_frames();
  if (log_) log_->sound_starts(log_frames());
}

void Machine::drop_pending_frames() {
  std::lock_guard<MachineMutex> lock(mutex_);
  pending_.clear();
  pending_read_ = 0;
}

void Machine::pass_port_access_time(uint64_t accesses) {
  if (frozen_locked()) return;  // the machine stands still: the chip is not clocked
  io_time_ += accesses * kPortAccessNs * kFrameRate;
  while (io_time_ >= kFrameNs) {
    io_time_ -= kFrameNs;
    if (pending_.size() / 2 - pending_read_ < kMaxPendingFrames) {
      if (pending_read_ > 0 && pending_read_ * 2 == pending_.size()) {
        pending_.clear();
        pending_read_ = 0;
      }
      pending_.resize(pending_.size() + 2);
      card_->generate(&pending_[pending_.size() - 2], 1);
    } else {
      card_->skip(1);
    }
    frames_.fetch_add(1, std::memory_order_relaxed);
  }
}

size_t Machine::run_to_next_timer(int16_t* stereo, size_t max_frames) {
  if (max_frames == 0) return 0;
  std::lock_guard<MachineMutex> lock(mutex_);
  if (frozen_locked()) {
    // Standing still: silence, and nothing moves.
    if (stereo) std::fill_n(stereo, max_frames * 2, int16_t{0});
    return max_frames;
  }
  max_frames = std::min(max_frames, frames_to_freeze());
  fire_due_timers();
  // Frames the port I/O made (in the callbacks just run, say) come first.
  if (const size_t waiting = pending_.size() / 2 - pending_read_; waiting > 0) {
    const size_t n = std::min(waiting, max_frames);
    if (stereo) std::copy_n(&pending_[pending_read_ * 2], n * 2, stereo);
    pending_read_ += n;
    if (pending_read_ * 2 == pending_.size()) {
      pending_.clear();
      pending_read_ = 0;
    }
    apply_fades(stereo, n, frames() - waiting);
    return n;
  }
  size_t chunk = firing_ ? max_frames : std::min(max_frames, std::max<size_t>(1, frames_to_next_timer_locked()));
  const uint64_t first = frames();
  if (frame_writes_) {
    // Each write before its frame, in one block up to the stream's stop.
    const uint64_t stop = frame_writes_->stop_frame();
    if (stop > first && stop - first < chunk) chunk = static_cast<size_t>(stop - first);
    for (size_t made = 0; made < chunk;) {
      const uint64_t now = frames();
      frame_writes_->write_due(now, *card_);
      const uint64_t next = frame_writes_->next_write_frame();
      const size_t n = next > now && next - now < chunk - made ? static_cast<size_t>(next - now) : chunk - made;
      make_frames(stereo ? stereo + made * 2 : nullptr, n);
      made += n;
    }
    apply_fades(stereo, chunk, first);
    return chunk;
  }
  make_frames(stereo, chunk);
  apply_fades(stereo, chunk, first);
  return chunk;
}

// ---- the pause and the sound's end ------------------------------------------------------------

void Machine::pause() {
  std::lock_guard<MachineMutex> lock(mutex_);
  pause_asked_ = true;
  pause_way_ = pause_level_ > 0 ? -1 : 0;
}

void Machine::resume() {
  std::lock_guard<MachineMutex> lock(mutex_);
  pause_asked_ = false;
  pause_way_ = pause_level_ < kPauseFadeFrames ? 1 : 0;
}

void Machine::set_sound_end(uint64_t end, uint64_t fade) {
  std::lock_guard<MachineMutex> lock(mutex_);
  sound_end_ = end;
  sound_end_fade_ = fade;
}

void Machine::clear_sound_end() {
  std::lock_guard<MachineMutex> lock(mutex_);
  if (sound_end_ == UINT64_MAX) return;
  // The end faded the sound out: what comes after fades in from silence.
  if (frozen_locked() && sound_end_fade_ > 0) {
    pause_level_ = 0;
    pause_way_ = pause_asked_ ? 0 : 1;
  }
  set_sound_end(UINT64_MAX, 0);
}

bool Machine::frozen() const {
  std::lock_guard<MachineMutex> lock(mutex_);
  return frozen_locked();
}

// The frame heard next: the frames made by port I/O and not yet handed out
// come before the clock's own.
bool Machine::frozen_locked() const {
  if (pause_asked_.load(std::memory_order_relaxed) && pause_level_ == 0) return true;
  if (sound_end_ == UINT64_MAX) return false;
  return frames() - (pending_.size() / 2 - pending_read_) >= sound_end_;
}

size_t Machine::frames_to_freeze() const {
  size_t n = SIZE_MAX;
  if (pause_way_ < 0) n = pause_level_;
  if (sound_end_ != UINT64_MAX) {
    const uint64_t heard = frames() - (pending_.size() / 2 - pending_read_);
    const uint64_t left = sound_end_ > heard ? sound_end_ - heard : 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, left));
  }
  return n;
}

void Machine::apply_fades(int16_t* stereo, size_t frames, uint64_t first) {
  const bool end_fade = sound_end_fade_ > 0 && first + frames > sound_end_ - std::min(sound_end_, sound_end_fade_);
  if (pause_way_ == 0 && pause_level_ == kPauseFadeFrames && !end_fade) return;  // full level: untouched
  const uint64_t fade_from = sound_end_ - std::min(sound_end_, sound_end_fade_);
  for (size_t i = 0; i < frames; ++i) {
    if (pause_way_ < 0 && pause_level_ > 0) --pause_level_;
    if (pause_way_ > 0 && pause_level_ < kPauseFadeFrames) ++pause_level_;
    if (pause_level_ == 0 || pause_level_ == kPauseFadeFrames) pause_way_ = 0;
    if (!stereo) continue;
    double gain = static_cast<double>(pause_level_) / static_cast<double>(kPauseFadeFrames);
    const uint64_t f = first + i;
    if (end_fade && f >= fade_from && f < sound_end_)
      gain *= static_cast<double>(sound_end_fade_ - 1 - (f - fade_from)) / static_cast<double>(sound_end_fade_);
    if (gain == 1.0) continue;
    stereo[2 * i] = static_cast<int16_t>(std::lround(stereo[2 * i] * gain));
    stereo[2 * i + 1] = static_cast<int16_t>(std::lround(stereo[2 * i + 1] * gain));
  }
}

void Machine::step(int16_t* stereo, size_t frames, bool keep) {
  while (frames > 0) {
    const size_t made = run_to_next_timer(keep ? stereo : nullptr, frames);
    if (keep) stereo += made * 2;
    frames -= made;
  }
}

void Machine::run(int16_t* stereo, size_t frames) { step(stereo, frames, true); }
void Machine::advance(size_t frames) { step(nullptr, frames, false); }

void Machine::rest(unsigned ms) {
  if (renderer_owns_clock_ || frozen()) {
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

void outportb(unsigned short port, unsigned char value) { platform::machine().port_out(port, value); }

unsigned char inportb(unsigned short port) { return platform::machine().port_in(port); }

int _sb_read_dsp_version(void) { return platform::machine().card().read_dsp_version(); }

int _sb_set_mixer(int digi_volume, int midi_volume) {
  (void)digi_volume;  // the emulated card has no digital sound
  if (platform::machine().card().dsp_version_read() < 0x300) return -1;
  if (midi_volume >= 0) {
    // The sound device's thread mixes with this volume under the machine lock.
    platform::Machine::Lock lock(platform::machine());
    platform::machine().card().set_fm_volume(std::clamp(midi_volume, 0, 255));
  }
  return 0;
}

int machine_install_int_ex(void (*proc)(void), long speed) { return platform::machine().install_int_ex(proc, speed); }
void machine_remove_int(void (*proc)(void)) { platform::machine().remove_int(proc); }
void machine_rest(unsigned int ms) { platform::machine().rest(ms); }
