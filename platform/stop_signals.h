// The ways a user ends a session from the terminal: Ctrl+C (SIGINT), a
// hang-up (SIGHUP) or a polite kill (SIGTERM). While a StopSignals lives, the
// three only ask the session to end (stopped() turns true), so that the
// session can stop the music, silence the chip and finish its files in its
// own order; the handlers found are given back when it goes. The game
// library's own handlers for them would shut it down under a running session.
//
// One process-wide flag stands behind every StopSignals: make one at a time.
#pragma once

#include <signal.h>

#include <cstddef>

namespace platform {

class StopSignals {
 public:
  // second_ends_program: the first signal asks, a second one ends the
  // program at once (the handler resets itself to the default action).
  explicit StopSignals(bool second_ends_program = false);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A stop signal has come since this was made.
  bool stopped() const;
  // The signal that came (0: none).
  int signal_number() const;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount] = {};
};

}  // namespace platform
