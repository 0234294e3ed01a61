// A program on a pseudo-terminal, its screen read through libvterm; see pty.h.
#include "tests/tty/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace ttytest {

namespace {
using Clock = std::chrono::steady_clock;
}

// Builds the emulator first and then starts the program, so both begin with the same size and no
// output can arrive before there is a screen to take it. If the fork fails, pid_ stays negative,
// started() is false, and slave_ is never opened.
PtyProgram::PtyProgram(const Options& o) : rows_(o.rows), cols_(o.cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table rather than a copy, so it must outlive the emulator;
  // one static table serves each instance, and the user pointer tells them apart.
  static VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb = {};
    cb.settermprop = &PtyProgram::on_settermprop;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Without this libvterm has no second buffer and refuses the switch, so alt_screen_ would stay
  // false.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    // Names are removed before others are set, so a name in both lists ends up set.
    for (const std::string& name : o.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : o.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process; a failed execv
    // shows up as exit status 127.
    _exit(127);
  }
  if (pid_ < 0) return;
  // Our own hold of the terminal: its modes stay readable after the program ends.
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
}

PtyProgram::~PtyProgram() {
  // Once wait_exit has reaped the program its pid may belong to another process, so exited_ guards
  // the kill; the waitpid leaves no zombie.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (vt_) vterm_free(vt_);
}

// Runs inside vterm_input_write, so the two flags change while feed handles the output.
int PtyProgram::on_settermprop(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<PtyProgram*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean;
  if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = value->boolean;
  return 1;
}

void PtyProgram::send(const std::string& bytes) {
  if (master_ < 0) return;
  ssize_t n = write(master_, bytes.data(), bytes.size());
  (void)n;
}

void PtyProgram::signal(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

void PtyProgram::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The emulator takes the new size before the kernel announces it, so the redraw lands on a grid
  // that already fits.
  vterm_set_size(vt_, rows, cols);
  winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the program
}

void PtyProgram::feed(const char* data, size_t n) {
  output_.append(data, n);
  vterm_input_write(vt_, data, n);
}

bool PtyProgram::read_some(int timeout_ms) {
  pollfd p = {master_, POLLIN, 0};
  // Holding slave_ open keeps the master from reporting a hang-up when the program ends, so false
  // mostly means silence; wait_exit learns of the end from wait4 instead.
  if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
  char buf[8192];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  feed(buf, static_cast<size_t>(n));
  return true;
}

bool PtyProgram::wait_until(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so it is checked at least once even with zero
  // seconds.
  while (!done()) {
    if (Clock::now() >= end) return false;
    read_some(20);
  }
  return true;
}

void PtyProgram::pump(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) read_some(20);
}

std::string PtyProgram::row(int y) const {
  std::string s;
  for (int x = 0; x < cols_; ++x) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    const uint32_t c = cell.chars[0];
    if (c == 0) {
      s += ' ';
    } else if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {  // UTF-8
      // For example U+00E9 becomes C3 A9.
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes, as in U+2588, which becomes E2 96 88.
      s += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int PtyProgram::count_cells(uint32_t first, uint32_t last) const {
  int n = 0;
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < cols_; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
      n += cell.chars[0] >= first && cell.chars[0] <= last;
    }
  }
  return n;
}

std::vector<std::string> PtyProgram::screen() const {
  std::vector<std::string> rows;
  for (int y = 0; y < rows_; ++y) rows.push_back(row(y));
  return rows;
}

std::string PtyProgram::screen_text() const {
  std::string s;
  for (const std::string& r : screen()) s += r + "\n";
  return s;
}

int PtyProgram::background(int y, int x) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
  // Tested first because a default colour also carries an indexed or RGB type.
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg)) return cell.bg.indexed.idx;
  return -2;  // an RGB colour: not what the display sends
}

std::string PtyProgram::screen_look() const {
  auto colour = [](const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    return VTERM_COLOR_IS_INDEXED(&c) ? static_cast<int>(c.indexed.idx) : -2;
  };
  std::string s;
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < cols_; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
      char one[64];
      // An untouched cell prints as a space (20), so it equals a written blank with the same look.
      // A bold A in colour 1 on the default background gives " 41/1/-1/b".
      std::snprintf(one, sizeof one, " %X/%d/%d/%s%s", cell.chars[0] ? cell.chars[0] : ' ', colour(cell.fg, true),
                    colour(cell.bg, false), cell.attrs.bold ? "b" : "", cell.attrs.reverse ? "r" : "");
      s += one;
    }
    s += '\n';
  }
  return s;
}

termios PtyProgram::modes() const {
  termios t = {};
  tcgetattr(slave_, &t);
  return t;
}

int PtyProgram::wait_exit(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!exited_ && pid_ > 0) {
    int status = 0;
    rusage use{};
    // WNOHANG lets the loop go on reading output: a program blocked on a full terminal buffer
    // could never exit.
    const pid_t r = wait4(pid_, &status, WNOHANG, &use);
    if (r == pid_) {
      exited_ = true;
      // For example 1.7 s user and 0.5 s system: 1 + 1200000 / 1e6 = 2.2.
      processor_seconds_ = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
      if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
      break;
    }
    if (Clock::now() >= end) return -1;
    read_some(20);
  }
  // The last output may still be queued after the program has ended; this brings it to the screen
  // before the caller looks.
  while (read_some(0)) {}
  return exit_status_;
}

}  // namespace ttytest
