// A program run on a pseudo-terminal, its output read into a terminal
// emulator (libvterm), so that a test sees the screen as a user would, can
// type keys, resize the terminal and send signals.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ttytest {

class PtyProgram {
 public:
  struct Options {
    std::vector<std::string> argv;                         // argv[0] is the program's path
    std::vector<std::pair<std::string, std::string>> env;  // set (on top of the test's own)
    std::vector<std::string> unset_env{"DISPLAY"};
    int rows = 24, cols = 80;
  };
  explicit PtyProgram(const Options& options);
  ~PtyProgram();  // kills the program if it still runs
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Types bytes on the terminal's keyboard.
  void send(const std::string& bytes);
  void signal(int sig);
  // A new terminal size: the program gets SIGWINCH.
  void resize(int rows, int cols);

  // Reads output until `done()` holds or `seconds` pass; true if it held.
  bool wait_until(const std::function<bool()>& done, double seconds);
  // Reads output for this long.
  void pump(double seconds);

  // The screen as the emulator shows it now.
  std::string row(int y) const;  // trailing blanks removed
  std::vector<std::string> screen() const;
  std::string screen_text() const;  // the rows, one a line
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The cells whose character is within first..last (Unicode code points).
  int count_cells(uint32_t first, uint32_t last) const;
  // The background of a cell, as an xterm 256-colour index (-1: the default).
  int background(int y, int x) const;
  // Every cell as it looks: its character, colours and attributes, a line a row.
  std::string screen_look() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alternate_screen() const { return alt_screen_; }
  // Every byte the program wrote.
  const std::string& output() const { return output_; }

  // The terminal's modes as the program left them (the test keeps its own
  // hold of the terminal, so they can be read after the program ends).
  termios modes() const;

  // Waits for the program to end (reading its output meanwhile); the exit
  // status, or -1 (signal_number() then says which signal ended it, 0 on a
  // time-out).
  int wait_exit(double seconds);
  int signal_number() const { return term_signal_; }
  // The processor time it took (user and system, seconds), once it has ended.
  double processor_seconds() const { return processor_seconds_; }

 private:
  void feed(const char* data, size_t n);
  bool read_some(int timeout_ms);
  static int on_settermprop(VTermProp prop, VTermValue* value, void* user);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  std::string output_;
  bool exited_ = false;
  int exit_status_ = -1;
  int term_signal_ = 0;
  double processor_seconds_ = 0;
};

}  // namespace ttytest
