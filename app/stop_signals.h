// Ctrl+C, SIGTERM and SIGHUP while the music plays (a render or a window).
//
// The first of them asks the program to stop: the render ends the music where
// it is and completes its file, the window ends its session; the chip is
// silenced and the register log finished, as after Escape. A second one ends
// the program at once: a render completes its file without the notes'
// release; and should the program not have ended a second later (a call that
// does not return), a watchdog silences the chip, finishes the register log
// when the machine lock can be had, says so in one line and ends the process
// with status 1.
#pragma once

#include <signal.h>

#include <thread>

namespace app {

class StopSignals {
 public:
  // Installs the handlers (the ones found are put back on destruction).
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A stop was asked for (one signal or more).
  bool stop_requested() const;
  // Asked twice: end at once.
  bool hurry() const;

 private:
  void watch();

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction saved_[kCount] {};
  int wake_[2] = {-1, -1};  // the handler's pipe to the watchdog
  std::thread watchdog_;
};

}  // namespace app
