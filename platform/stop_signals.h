// The ways a user ends a session from the terminal: Ctrl+C (SIGINT), a quit
// (SIGQUIT), a hang-up (SIGHUP) or a polite kill (SIGTERM), in a render and
// in the window.
// While a StopSignals lives, the first of them only asks the session to end
// (stopped() turns true), so that the session can stop the music, silence the
// chip and finish its files in its own order; the handlers found are given
// back when it goes. The game library's own handlers for them would shut it
// down under a running session.
//
// A second one ends the program at once: hurry() turns true (a render then
// completes its file without the notes' release), and should the program not
// have ended a second later (a call that does not return), a watchdog
// silences the chip (with `silence`, the FM driver's exit reset) and finishes
// the register log when the machine lock can be had, says so in one line and
// ends the process with status 1.
//
// One process-wide count stands behind every StopSignals. They may nest (a
// guard over a whole display run, the window's or the terminal's inside it):
// only the outermost starts the count afresh, the innermost's watchdog acts
// on a second signal, and one that goes hands a second signal that came in
// its time on to the one around it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <thread>
#include <utility>

namespace platform {

// The stop signals blocked in the calling thread while this lives (threads
// it starts meanwhile inherit the mask, and never take them): for the game
// library's start, whose own handlers would end the process with abort().
// A signal that comes meanwhile waits, and is taken when this goes.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Every signal that can be sent to the process blocked in the calling thread
// while this lives (all but the faults a thread makes itself, which must
// reach it), for starting a helper thread; see helper_thread.
class ProcessSignalsHeld {
 public:
  ProcessSignalsHeld();
  ~ProcessSignalsHeld();
  ProcessSignalsHeld(const ProcessSignalsHeld&) = delete;
  ProcessSignalsHeld& operator=(const ProcessSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// A thread of the program's own (the stop signals' watchdog, the silent
// clock, an encoder) that never takes a signal sent to the process: it
// starts with them all blocked, so that the kernel hands each to the main
// thread, which acts on it at once, or keeps it waiting while the main
// thread holds it (StopSignalsHeld). Taken on a helper thread, a signal
// could wait for that thread: a thread-checking build runs a handler only
// when its thread next leaves a library call, and a read restarted after
// the signal (the watchdog's) may never end.
template <class F>
std::thread helper_thread(F&& run) {
  ProcessSignalsHeld held;
  return std::thread(std::forward<F>(run));
}

// The calling thread made ready to take the program's signals: called where
// a handler of ours is put in place, on the thread that takes the signals
// (the main thread; every other thread blocks them, see helper_thread). A
// thread-checking build holds an asynchronous signal back until the
// thread's next library call, in a record of the thread's that it makes at
// the thread's first call that may wait; a signal that comes while that
// record is being made is kept in another one, which is then lost, and the
// signal is never acted on (the main thread's first wait is the terminal's
// first wait for keys, just after the first frame is drawn). A wait that
// does not wait, made here once per thread, makes the record before any
// handler of ours is in place.
void ready_for_signals();

// From now on a stop signal is only counted, as a StopSignals counts it,
// also while none lives: the next StopSignals made sees one that came
// before it (stopped() is then true at once), so that a signal during the
// start-up ends the session as soon as it begins. Replaces the library's
// handlers; call it once the library is up.
void count_stop_signals();

// The user has asked the session to end, in a way of the display's own
// (Escape, q, the window's close button): stopping() turns true, as for a
// stop signal, until the outermost StopSignals goes. For a display that
// sees the way out while the music is busy at one instant (a burst of
// notes played in one timer callback), so that the burst is cut short.
void ask_to_stop();

// A stop signal has come (the count StopSignals keeps), or the user asked
// the display to end (ask_to_stop), and the session it ends has not ended
// yet: for work that a stop makes pointless, where no StopSignals is at
// hand (the FM driver then starts no new note).
bool stopping();

class StopSignals {
 public:
  // silence: called by the watchdog with the machine lock held; may be null.
  // last_words: called by the watchdog just before it ends the program,
  // whether or not the lock came free (it must be async-signal-safe, as the
  // program may be stuck anywhere); may be null.
  explicit StopSignals(void (*silence)() = nullptr, void (*last_words)() = nullptr);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A stop signal has come since this was made.
  bool stopped() const;
  // A second one has come: end at once.
  bool hurry() const;
  // The first signal that came (0: none).
  int signal_number() const;
  // The handlers put in place again, and the ones found now kept to be given
  // back: for after the game library shut down, which puts back the handlers
  // it found when it started.
  void take_over_again();

 private:
  void watch();

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount] = {};
  void (*silence_)();
  void (*last_words_)();
  int wake_[2] = {-1, -1};  // the handler's pipe to the watchdog
  int outer_wake_ = -1;     // the pipe of the StopSignals around this one
  std::thread watchdog_;
};

}  // namespace platform
