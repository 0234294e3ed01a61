// The emulated machine: the card, the machine clock (the chip's own 49716 Hz
// frames), the timer callbacks that run on that clock, and the machine lock
// that makes each callback atomic against the main flow.
//
// Time: nothing here reads the wall clock. The clock moves only when frames are
// made (Machine::run, by the live audio device or a file render), when the
// main flow waits with rest() while no renderer owns the clock, and by the
// time the port accesses themselves take on the bus (Machine::port_out and
// port_in), as on the real card.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chip/opl.h"
#include "platform/card.h"
#include "reglog/register_log.h"

namespace platform {

using reglog::RegisterLogWriter;

using TimerProc = void (*)();

// The machine lock: recursive, as std::recursive_mutex. A thread that must
// stay watchful while it waits for the lock says what it looks at meanwhile
// (LookWhileWaiting): the display's thread, which sees the user's ways out
// while a sound device's thread holds the lock through one long timer
// callback (a song's burst of notes at one instant, played in one go).
class MachineMutex {
 public:
  void lock() {
    if (!mutex_.try_lock()) wait();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  void wait();
  std::recursive_timed_mutex mutex_;
};

// While this lives, the calling thread's waits for the machine lock run
// `look` every kEvery until the lock is theirs. A wait inside `look` itself
// waits without looking. These nest: the innermost looks.
class LookWhileWaiting {
 public:
  static constexpr std::chrono::milliseconds kEvery{10};
  explicit LookWhileWaiting(std::function<void()> look);
  ~LookWhileWaiting();
  LookWhileWaiting(const LookWhileWaiting&) = delete;
  LookWhileWaiting& operator=(const LookWhileWaiting&) = delete;

 private:
  friend class MachineMutex;
  std::function<void()> look_;
  LookWhileWaiting* outer_;
};

// Sees every port access the machine makes on its card (for tests): each
// write, and each read with the value the card gave, which the observer may
// replace (a scripted status port).
class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void out(uint16_t port, uint8_t value) = 0;
  virtual uint8_t in(uint16_t port, uint8_t value) = 0;
};

// Register writes placed on the machine's frames (a register stream played
// exactly): within a block of frames the machine makes each write before
// the frame it is due at, and the block ends at the stream's stop frame (its
// end), so that whoever asked for the block sees it.
class FrameWrites {
 public:
  virtual ~FrameWrites() = default;
  // The machine frame a block of frames ends at, at the latest; UINT64_MAX: none.
  virtual uint64_t stop_frame() const = 0;
  // The machine frame before which the next write is due; UINT64_MAX: none.
  virtual uint64_t next_write_frame() const = 0;
  // Makes on `card` every write due before frame `frame` + 1: `frame` is
  // the one about to be made. Runs with the machine lock held.
  virtual void write_due(uint64_t frame, Card& card) = 0;
};

// The emulated machine: the card, its clock and the timer callbacks on it.
//
// Guarantees of the timer callbacks:
//   - a callback with a period of P ticks runs at the frame where its n-th
//     period elapses, n * P * 49716 / 1193181 frames after it was installed,
//     computed exactly (no drift, however long the music plays);
//   - it runs with the machine lock held, so it is atomic against the main
//     flow's use of the chip and of the player's state;
//   - it is never re-entered: frames made from inside a callback (a wait, say)
//     move the clock but fire nothing until the callback has returned; the
//     ticks that fell due meanwhile are then run back to back;
//   - once remove_int has returned, from any thread, the callback never runs
//     again.
class Machine {
 public:
  // The PC's programmable interval timer clock, in which timer periods are given.
  static constexpr uint64_t kTimerClock = chip::kPcTimerClock;
  static constexpr uint64_t kFrameRate = chip::kFrameRate;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // A new card; the clock starts again at 0 and every timer is removed. A
  // register log started with start_register_log ends here.
  void configure(const CardConfig& config);
  Card& card() { return *card_; }
  // Another card in this one's place, its chip fresh from power-on (a
  // register stream on the card of the chip it names): the clock, the
  // timers, the listeners and the register log go on.
  void replace_card(const CardConfig& config);
  // The card as configure() makes it, fresh from power-on (its chip, mixer
  // and output stage; the parts muted now stay muted), and the bus's
  // leftovers dropped (port time short of a frame, a read run, frames made
  // by port I/O not yet handed out): the music that starts next finds the
  // machine as the program's start does. The clock, the timers, the
  // listeners and the register log go on.
  void reset_card();
  // The writes a register stream places on the frames (null: none); see FrameWrites.
  void set_frame_writes(FrameWrites* writes);

  // The machine lock. Recursive: the FM driver's register write takes it, and
  // the timer callbacks, which run with it held, write registers too.
  // Whoever drives the clock from a sound device's thread takes it for every
  // block of frames, so never wait for such a thread while holding it.
  MachineMutex& mutex() { return mutex_; }

  // The machine lock, taken so that the machine knows this thread holds it:
  // port reads made meanwhile that a read run answers (see port_in) need no
  // lock of their own. The FM driver's register write and the timer
  // callbacks hold it this way. Nests, with itself and with mutex().
  class Lock {
   public:
    explicit Lock(Machine& machine);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Machine& machine_;
    uintptr_t outer_holder_;
  };

  // Frames made since configure(); safe to read from any thread.
  uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
  // Timer callback runs since configure().
  uint64_t timer_runs() const { return timer_runs_.load(std::memory_order_relaxed); }

  // Make `frames` frames of sound, calling every timer callback at the frame
  // where its period elapses.
  void run(int16_t* stereo, size_t frames);
  // The same, throwing the sound away.
  void advance(size_t frames);
  // Runs the callbacks due now, then makes frames up to the next callback's
  // due frame or `max_frames`, whichever comes first; returns the frames made
  // (at least 1 when max_frames > 0). On return no callback has run that is
  // due at the new frame: a caller can look at the music between two ticks.
  size_t run_to_next_timer(int16_t* stereo, size_t max_frames);
  // Frames until the next callback runs (0: one is due now); SIZE_MAX when none.
  size_t frames_to_next_timer() const;
  // The same for one callback; SIZE_MAX when it is not installed.
  size_t frames_to_timer(TimerProc proc) const;

  // Periodic callbacks, with the meaning of the library's install_int_ex and
  // remove_int: `ticks` of kTimerClock between calls. Installing a callback
  // again changes its period as though the change had been made at its last
  // tick (or its installation). After remove_int returns the callback never
  // runs again.
  int install_int_ex(TimerProc proc, long ticks);
  void remove_int(TimerProc proc);
  bool has_timer(TimerProc proc) const;

  // Wait ms milliseconds of machine time. When no renderer owns the clock the
  // clock is moved on here; when a live device drives it, this sleeps instead.
  void rest(unsigned ms);
  void set_clock_owned_by_renderer(bool owned) { renderer_owns_clock_ = owned; }
  bool clock_owned_by_renderer() const { return renderer_owns_clock_; }

  // Pause: the whole machine stands still. pause() fades the sound out over
  // the next kPauseFadeFrames frames made, and from then on the machine is
  // frozen: run() and run_to_next_timer() give silence without making a
  // frame, the clock and the callbacks stand still, and port accesses take
  // no time (the chip is not clocked: what is written meanwhile reaches it
  // at the frame where it froze). resume() thaws it: the next frame is the
  // one that would have come, the chip and every callback exactly where
  // they were, the sound faded in over kPauseFadeFrames. A pause asked for
  // while fading in (or a resume while fading out) turns the fade round
  // from the level it had reached. configure() ends a pause.
  static constexpr size_t kPauseFadeFrames = kFrameRate * 5 / 1000;  // 5 ms
  void pause();
  void resume();
  // A pause has been asked for (fading out, or frozen).
  bool paused() const { return pause_asked_.load(std::memory_order_relaxed); }
  // The machine stands still (a pause's fade is done, or the sound's end
  // has been reached).
  bool frozen() const;

  // The sound ends at `end` (a frame): the `fade` frames before it fade out
  // (frame end - fade + j at (fade - 1 - j) / fade of its level, as a
  // render's fade), and at `end` the machine freezes as a pause does, until
  // clear_sound_end() or configure(); after a faded end reached, the sound
  // that follows fades in as after a pause. Live play of a set length ends so.
  void set_sound_end(uint64_t end, uint64_t fade);
  void clear_sound_end();

  // Port I/O on the card, taking the time a port access takes on the bus
  // (kPortAccessNs, with the remainder carried). That time is machine time:
  // the chip goes on making sound while the driver writes its registers and
  // reads the status port to wait, so a key-off followed by a key-on a few
  // writes later reaches the chip at two different frames, as on the real
  // card. The frames made this way are handed out, in order, by the next
  // run_to_next_timer before any new frame is made. A run of reads of one
  // port that ends within a frame is answered from what the first read found
  // (reading a port changes nothing on the card), without the lock of its own
  // under a Lock; its bus time is passed in one step by the next access that
  // changes the card or the clock, so the frames and the values read are the
  // same as if every access had passed its time on its own.
  void port_out(uint16_t port, uint8_t value);
  uint8_t port_in(uint16_t port);
  // One 8-bit bus access to the card: the old cards' documentation has 35
  // status reads wait 23 microseconds.
  static constexpr uint64_t kPortAccessNs = 23000 / 35;
  // Every port access from now on also goes to `observer` (null: none); while
  // one is set, every read is answered by the card under the lock.
  void set_port_observer(PortObserver* observer);
  // Drops the frames made by port I/O and not yet handed out (the clock
  // keeps its place): a stream of sound that starts now begins with the next
  // frame, not with the time the start-up took. The register log learns that
  // the sound heard starts here.
  void discard_pending_frames();
  // The same without telling the register log (a seek's replay, in the
  // middle of the sound heard).
  void drop_pending_frames();

  // Every register write reaching the chip also goes to these.
  void add_write_listener(std::function<void(uint16_t reg, uint8_t value, uint64_t frame)> listener);
  void clear_write_listeners();

  // The --opl-log file: a register log the machine owns, for the card as it
  // is now configured, counted from the current frame: a VGM file when the
  // name ends in ".vgm" (titled `title`), else the text format. False (and
  // no log) when the file cannot be created. finish_register_log writes the
  // frames made since the last write and closes it; false if writing failed.
  bool start_register_log(const std::string& path, const std::string& title = "");
  bool finish_register_log();
  // A loop of the music may start at the current frame (the register log
  // notes the place), and: the loop starts at `frame`, a frame marked so
  // before. VGM logs record the loop.
  void mark_register_log_position();
  void mark_register_log_loop(uint64_t frame);
  // The sound heard since the last discard_pending_frames ended after
  // `frames` frames (a render's length): a VGM log's time stops there.
  void mark_register_log_sound_end(uint64_t frames);
  // The music itself ended after `frames` of those frames (before its
  // release): a VGM log's loop ends there. Call it before the sound's end.
  void mark_register_log_music_end(uint64_t frames);
  // A detour the register log does not see (a file played through once, to
  // measure it, before it plays): from begin_log_detour() to end_log_detour()
  // nothing reaches the log (writes, marks), and the frames made meanwhile
  // are left out of its time, so that the log goes on as though the detour
  // had not been. Detours do not nest.
  void begin_log_detour();
  void end_log_detour();

 private:
  struct Timer {
    TimerProc proc;
    uint64_t period;  // in kTimerClock ticks
    uint64_t due;     // in units of 1 / (kTimerClock * kFrameRate) s: ticks * kFrameRate
    uint64_t order;   // installation order, to break ties between equal due times
  };
  void attach_observer();
  void fire_due_timers();
  size_t frames_to_next_timer_locked(TimerProc only = nullptr) const;
  void make_frames(int16_t* stereo, size_t frames);
  void step(int16_t* stereo, size_t frames, bool keep);
  void pass_port_access_time(uint64_t accesses);
  // The read that takes the lock; kept out of line so that a read answered
  // by the run stays a few instructions.
  [[gnu::noinline]] uint8_t port_in_locked(uint16_t port);
  bool take_read_from_run(uint16_t port);  // true: the run answers this read
  uint16_t settle_read_run();              // the port of the run it ended, 0 for none
  void start_read_run(uint16_t port);
  bool this_thread_holds_lock() const;
  bool frozen_locked() const;
  // The frames that may be made before the next freeze (SIZE_MAX: no end in sight).
  size_t frames_to_freeze() const;
  // Applies the pause's fade and the sound end's to `frames` frames just made,
  // which began at frame `first`.
  void apply_fades(int16_t* stereo, size_t frames, uint64_t first);

  // At most this many frames made by port I/O wait to be handed out (a second
  // of sound); beyond that, as when the driver resets the chip long before any
  // sound is asked for, they are made and dropped.
  static constexpr size_t kMaxPendingFrames = kFrameRate;

  mutable MachineMutex mutex_;
  std::unique_ptr<Card> card_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> timer_runs_{0};
  std::vector<Timer> timers_;
  uint64_t next_order_ = 0;
  bool firing_ = false;  // a callback is running (on the thread holding the lock)
  std::atomic<bool> renderer_owns_clock_{false};
  RegisterLogWriter* log_ = nullptr;
  std::unique_ptr<RegisterLogWriter> owned_log_;
  // The log set aside by a detour, the frame the detour began at, and the
  // frames of every detour so far, left out of the log's time.
  RegisterLogWriter* detoured_log_ = nullptr;
  bool in_detour_ = false;
  uint64_t detour_start_ = 0;
  uint64_t log_skipped_ = 0;
  uint64_t log_frames() const { return frames() - log_skipped_; }
  uint64_t io_time_ = 0;          // port access time not yet a whole frame, in ns * kFrameRate
  std::vector<int16_t> pending_;  // frames made by port I/O, stereo, oldest first
  size_t pending_read_ = 0;       // frames of pending_ already handed out
  std::vector<std::function<void(uint16_t, uint8_t, uint64_t)>> listeners_;
  // The run of port reads (under the lock): the port, the value it reads, how
  // many reads it may answer before their bus time makes a frame, and how
  // many it has. A port of 0 is no run; a budget of 0 only names the port.
  struct ReadRun {
    uint16_t port = 0;
    uint8_t value = 0;
    uint32_t budget = 0;
    uint32_t reads = 0;
  };
  ReadRun read_run_;
  // The thread holding the lock through a Lock (its tag), or 0.
  std::atomic<uintptr_t> lock_holder_{0};
  PortObserver* port_observer_ = nullptr;
  // The pause: its fade's level, kPauseFadeFrames at full sound, 0 silent
  // (then, with pause_asked_, frozen), and its way (-1 out, +1 in, 0 still).
  std::atomic<bool> pause_asked_{false};
  size_t pause_level_ = kPauseFadeFrames;
  int pause_way_ = 0;
  uint64_t sound_end_ = UINT64_MAX;  // the frame where the sound ends
  uint64_t sound_end_fade_ = 0;
  FrameWrites* frame_writes_ = nullptr;
};

// The one machine the program runs on.
Machine& machine();

}  // namespace platform
