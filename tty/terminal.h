// The terminal the display is drawn on: set up, read and given back through
// ncurses, drawn by the program's own frame writer.
//
// While open the terminal is in raw mode (Ctrl+C arrives as a key), without
// echo and with the cursor hidden, on the terminal's alternate screen where it
// has one. Each frame is compared with what the terminal shows, and only the
// cells that changed reach the terminal, in one write: nothing flickers. A
// change of the terminal's size (SIGWINCH) is picked up at the next key read
// and the next frame is laid out for the new size; after a suspend and
// resume (SIGTSTP, SIGCONT) the next frame is drawn whole.
//
// The terminal is given back as it was (cooked mode, echo, the cursor shown,
// the main screen) on every way out: close() or the destructor; the
// program's exit while it is open; every signal that ends the program (a
// crash: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, a stack overflow
// included; SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE and the others whose
// default ends a process: restored at once, then the signal goes on to the
// handler it had before). Ctrl+C sent as a signal, SIGTERM and SIGHUP only
// set stop_requested(), so that the session ends in its usual order.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/fault.h"
#include "tty/layout.h"

namespace tty {

// How the terminal shows the bars' colours.
enum class Colours {
  none,   // no colours: the bars in characters ('=', '-', '#')
  eight,  // 8 colours: white volume bars, red frequency bars and markers
  full,   // 256 colours: the window's grey and red ramps, cell by cell
};

// True when standard input and standard output are both terminals.
bool stdio_is_terminal();

// Whether Terminal::open can be expected to work: a terminal to draw on
// (standard input and output, or the controlling terminal) and a terminal
// type that ncurses knows. False with *fault saying why in one line.
bool terminal_available(base::Fault* fault);

class Terminal {
 public:
  // Opens the program's terminal: standard input and output when both are
  // terminals, else the controlling terminal (/dev/tty). Null, with *fault
  // saying why in one line, when there is none or its type is unknown.
  static std::unique_ptr<Terminal> open(base::Fault* fault);
  // The same on the terminal open at `fd` (which stays the caller's).
  static std::unique_ptr<Terminal> open_on(int fd, base::Fault* fault);
  // What silences the chip when a second stop signal makes the program end
  // at once while a terminal is open (the terminal itself is given back
  // then too). Set before open; null: nothing is silenced.
  static void set_emergency_silence(void (*silence)());
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Colours colours() const { return colours_; }
  // The terminal's size now, in cells.
  int width() const;
  int height() const;

  // Draws the grid (of any size: it is cut at the terminal's edges) and
  // brings the terminal up to date.
  void show(const TextGrid& grid);

  // Waits until `until` or until input arrives, and returns the keys read
  // (ncurses key codes; a change of size is handled here, not returned).
  std::vector<int> read_keys(std::chrono::steady_clock::time_point until);

  // Ctrl+C as a signal, SIGTERM or SIGHUP since the terminal was opened.
  bool stop_requested() const;

  // Lines written to standard output or standard error while the terminal
  // is open (where they are the terminal) would scroll the display: they are
  // caught, and written out in order once the terminal is given back (by
  // close, or a crash). The last of the program's remarks among them (the
  // lines that start "vozivezivu: ") while it is fresh (kLineShown), else
  // "", for the display to show; the lines caught are looked at every
  // kLinesLookedFor, not every frame.
  const std::string& recent_line();
  static constexpr std::chrono::seconds kLineShown{5};
  static constexpr std::chrono::milliseconds kLinesLookedFor{200};

  // Gives the terminal back (see above). Safe to call more than once.
  void close();

 private:
  Terminal() = default;
  static std::unique_ptr<Terminal> open_files(FILE* in, FILE* out, FILE* own, base::Fault* fault,
                                              FILE* own_out = nullptr);
  struct State;
  std::unique_ptr<State> state_;
  Colours colours_ = Colours::none;
};

}  // namespace tty
