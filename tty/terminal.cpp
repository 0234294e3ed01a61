// The terminal through ncurses: raw mode, keys, and the terminal given back
// on every way out; the frame's cells through the program's own writer
// (frame_writer.h). See terminal.h.
#include "tty/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1  // the wide-character calls (mvadd_wch) of ncursesw
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/stop_signals.h"
#include "tty/frame_writer.h"
#include "tty/keys.h"

namespace tty {

namespace {

// What a crash handler needs to give the terminal back, kept where it can
// reach it without taking a lock or allocating: the terminal's settings as
// they were before the display, and the escape sequences that leave the
// alternate screen, show the cursor and reset the colours.
int terminal_fd = -1;
struct termios saved_modes;
bool modes_saved = false;
char restore_text[256];
volatile size_t restore_length = 0;
volatile sig_atomic_t terminal_taken = 0;

// Every signal whose default ends the process, but the stop signals (which
// only ask the session to end): the crashes, and the others a user or a
// tool may send (kill -QUIT, -USR1, ...).
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGILL,    SIGFPE,  SIGABRT, SIGQUIT, SIGTRAP,
                                 SIGSYS,  SIGXCPU, SIGXFSZ,   SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGPIPE, SIGSTKFLT, SIGIO,   SIGPWR};
constexpr size_t kCrashCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction old_crash[kCrashCount];
bool crash_handled[kCrashCount];  // ignored signals stay ignored

// The lines written to standard output and standard error while the
// display is up (when they are the terminal): both go into one file of the
// program's (in the order written), the display shows the last one, and
// they are written out on the console once the terminal is given back.
int capture_fd = -1;
int saved_out_fd = -1, saved_err_fd = -1;  // standard output and error as they were

void start_capture() {
  const bool out = isatty(STDOUT_FILENO) == 1, err = isatty(STDERR_FILENO) == 1;
  if (!out && !err) return;
  const int fd = memfd_create("vozivezivu-lines", MFD_CLOEXEC);
  if (fd < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  saved_out_fd = out ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  saved_err_fd = err ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
  if (saved_out_fd >= 0) dup2(fd, STDOUT_FILENO);
  if (saved_err_fd >= 0) dup2(fd, STDERR_FILENO);
  capture_fd = fd;
}

// Standard output and error back, and the lines written meanwhile out on
// them (on standard output when both were caught). Only async-signal-safe
// calls, so that a crash gives them back too.
void give_lines_back_now() {
  const int fd = capture_fd;
  if (fd < 0) return;
  capture_fd = -1;
  const int to = saved_out_fd >= 0 ? STDOUT_FILENO : STDERR_FILENO;
  if (saved_out_fd >= 0) dup2(saved_out_fd, STDOUT_FILENO), ::close(saved_out_fd);
  if (saved_err_fd >= 0) dup2(saved_err_fd, STDERR_FILENO), ::close(saved_err_fd);
  saved_out_fd = saved_err_fd = -1;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) break;
      done += w;
    }
  }
  ::close(fd);
}

// Only async-signal-safe calls: write and tcsetattr.
void give_terminal_back_now() {
  if (!terminal_taken) return;
  terminal_taken = 0;
  if (restore_length > 0) {
    ssize_t ignored = write(terminal_fd, restore_text, restore_length);
    (void)ignored;
  }
  if (modes_saved) tcsetattr(terminal_fd, TCSANOW, &saved_modes);
}

// Everything back at once: the terminal, then the lines caught.
void give_all_back_now() {
  give_terminal_back_now();
  give_lines_back_now();
}

// The terminal first, then the signal goes on to the handler that was there
// before (the default one ends the process as it would have).
void on_crash_signal(int sig) {
  give_all_back_now();
  for (size_t i = 0; i < kCrashCount; ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &old_crash[i], nullptr);
  raise(sig);
}

// A string of escape sequences added to a buffer, without its padding
// ("$<2>"): the bytes are written as they stand.
template <size_t N>
void add_text(const char* s, char (&text)[N], size_t& length) {
  if (!s || s == reinterpret_cast<const char*>(-1)) return;
  for (; *s && length < N; ++s) {
    if (s[0] == '$' && s[1] == '<' && std::strchr(s, '>')) {
      s = std::strchr(s, '>');
      continue;
    }
    text[length++] = *s;
  }
}

template <size_t N>
void add_capability(const char* name, char (&text)[N], size_t& length) {
  add_text(tigetstr(const_cast<char*>(name)), text, length);
}

// What gives the terminal back on a crash or a suspend, for a terminal of
// `rows` rows: the cursor to the start of the last row (where a terminal
// without an alternate screen then shows what follows, below the
// picture), the main screen, the attributes reset, the keypad's own codes
// and the cursor shown. Made anew at a new size.
void make_way_back(int rows) {
  char text[sizeof restore_text];
  size_t length = 0;
  const char* cup = tigetstr(const_cast<char*>("cup"));
  if (rows > 0 && cup && cup != reinterpret_cast<const char*>(-1)) add_text(tiparm(cup, rows - 1, 0), text, length);
  add_capability("rmcup", text, length);
  add_capability("sgr0", text, length);
  add_capability("rmkx", text, length);
  add_capability("cnorm", text, length);
  restore_length = 0;  // a crash meanwhile gives the modes back only
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(restore_text, text, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  restore_length = length;
}

void (*emergency_silence)() = nullptr;

Terminal* open_terminal = nullptr;
void close_at_exit() {
  if (open_terminal) open_terminal->close();
}

const char* const kNoTerminalType =
    "the terminal display needs a terminal type that can move the cursor (TERM is not set, or dumb)";
const char* const kNoTerminal = "the terminal display needs a terminal, and this program has none";

constexpr int kShades = 127;  // the window's palette entries in use: 0-126

// A suspend (SIGTSTP, kill -TSTP: Ctrl+Z is a key in raw mode) gives the
// terminal back before the process stops, and takes it again when it goes
// on (the modes of the display, the alternate screen, the keypad's codes,
// the cursor hidden); the next frame then draws every cell. Only
// async-signal-safe calls.
struct termios display_modes;
char take_text[256];
size_t take_length = 0;
volatile sig_atomic_t resumed = 0;
struct sigaction old_suspend;

// The changes of size (SIGWINCH), counted before the library's own handler
// (which has the next key read report the new size) takes the signal.
volatile sig_atomic_t resizes = 0;
struct sigaction library_resize;
bool resize_counted = false;
void on_resize(int sig, siginfo_t* info, void* context) {
  resizes = resizes + 1;
  if (library_resize.sa_flags & SA_SIGINFO) {
    if (library_resize.sa_sigaction) library_resize.sa_sigaction(sig, info, context);
  } else if (library_resize.sa_handler != SIG_DFL && library_resize.sa_handler != SIG_IGN) {
    library_resize.sa_handler(sig);
  }
}
bool suspend_handled = false;

void on_suspend(int) {
  const int saved_errno = errno;
  const bool taken = terminal_taken;
  give_terminal_back_now();
  struct sigaction stop = {}, ours;
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // the process stops here (unless its group has no shell to go on: then at once)
  sigprocmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  if (taken) {
    tcsetattr(terminal_fd, TCSANOW, &display_modes);
    if (take_length > 0) {
      ssize_t ignored = write(terminal_fd, take_text, take_length);
      (void)ignored;
    }
    terminal_taken = 1;
  }
  resumed = 1;
  errno = saved_errno;
}

// All of `n` bytes to the terminal; false when it takes no more.
bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w > 0) {
      data += w, n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) return false;
    } else if (!(w < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct Terminal::State {
  SCREEN* screen = nullptr;
  FILE* own_file = nullptr;  // /dev/tty when standard input or output is not the terminal
  FILE* own_out = nullptr;   // else a copy of standard output, which may then be caught
  off_t lines_read = 0;      // of the lines caught
  std::string partial;       // a line caught without its end yet
  std::string last_line;     // the last line caught, and when
  std::chrono::steady_clock::time_point last_at;
  std::chrono::steady_clock::time_point looked_at;  // when the lines caught were last read
  std::string shown_line;                           // what recent_line hands out
  sig_atomic_t resizes_seen = 0;                    // of the changes of size counted below
  int in_fd = -1;
  std::unique_ptr<platform::StopSignals> stops;  // while open: SIGINT, SIGTERM, SIGHUP only ask
  bool open = false;
  bool utf8 = false;  // the terminal's locale encodes UTF-8
  // What the screen holds: the next frame of the same size writes only the
  // cells that changed, in one write of `bytes` (kept from frame to frame).
  FrameWriter writer;
  std::string bytes;
};

bool stdio_is_terminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

bool terminal_available(base::Fault* fault) {
  const char* type = std::getenv("TERM");
  if (!type || !*type || std::strcmp(type, "dumb") == 0) {
    base::fail(fault, {kNoTerminalType});
    return false;
  }
  int fd = STDOUT_FILENO;
  int own = -1;
  if (!stdio_is_terminal()) {
    own = fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      base::fail(fault, {kNoTerminal});
      return false;
    }
  }
  int error = 0;
  TERMINAL* saved = cur_term;
  const bool known = setupterm(type, fd, &error) == OK;
  if (known) del_curterm(cur_term);
  set_curterm(saved);
  if (own >= 0) ::close(own);
  if (!known)
    return base::fail(fault, {std::string("the terminal display does not know this terminal (TERM=") + type + ")"});
  return true;
}

void Terminal::set_emergency_silence(void (*silence)()) { emergency_silence = silence; }

std::unique_ptr<Terminal> Terminal::open(base::Fault* fault) {
  if (stdio_is_terminal()) {
    // The display draws through a copy of standard output, so that standard
    // output itself can be caught while the display is up.
    std::fflush(stdout);
    const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    FILE* out = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!out) {
      if (copy >= 0) ::close(copy);
      base::fail(fault, {kNoTerminal});
      return nullptr;
    }
    return open_files(stdin, out, nullptr, fault, out);
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  FILE* own = fd >= 0 ? fdopen(fd, "r+") : nullptr;
  if (!own) {
    if (fd >= 0) ::close(fd);
    base::fail(fault, {kNoTerminal});
    return nullptr;
  }
  return open_files(own, own, own, fault);
}

std::unique_ptr<Terminal> Terminal::open_on(int fd, base::Fault* fault) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* own = copy >= 0 ? fdopen(copy, "r+") : nullptr;
  if (!own) {
    if (copy >= 0) ::close(copy);
    base::fail(fault, {"the terminal cannot be opened"});
    return nullptr;
  }
  return open_files(own, own, own, fault);
}

std::unique_ptr<Terminal> Terminal::open_files(FILE* in, FILE* out, FILE* own, base::Fault* fault, FILE* own_out) {
  const char* type = std::getenv("TERM");
  if (!type || !*type || std::strcmp(type, "dumb") == 0) {
    if (own) std::fclose(own);
    if (own_out) std::fclose(own_out);
    base::fail(fault, {kNoTerminalType});
    return nullptr;
  }
  std::unique_ptr<Terminal> t(new Terminal);
  t->state_ = std::make_unique<State>();
  State& s = *t->state_;
  s.own_file = own;
  s.own_out = own_out;
  std::fflush(stdout);
  s.in_fd = fileno(in);
  terminal_fd = fileno(out);
  modes_saved = tcgetattr(terminal_fd, &saved_modes) == 0;

  // The stop signals' handlers come first, so that ncurses keeps its own
  // (which would end the program at once) out of the way.
  s.stops = std::make_unique<platform::StopSignals>(emergency_silence, give_all_back_now);

  // The characters' encoding from the environment (LC_CTYPE only: numbers
  // are printed as before), so that a description's letters show as such.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  s.utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
  sigaction(SIGTSTP, nullptr, &old_suspend);
  const bool suspend_default = old_suspend.sa_handler == SIG_DFL && !(old_suspend.sa_flags & SA_SIGINFO);
  // A terminal the display cannot use: what was taken is let go, and why is said.
  auto refuse = [&](const std::string& why) {
    s.stops.reset();
    if (s.own_file) std::fclose(s.own_file);
    if (s.own_out) std::fclose(s.own_out);
    s.own_file = s.own_out = nullptr;
    base::fail(fault, {why});
    return nullptr;
  };
  s.screen = newterm(nullptr, out, in);
  if (!s.screen) return refuse(std::string("the terminal display does not know this terminal (TERM=") + type + ")");
  set_term(s.screen);
  const char* cup = tigetstr(const_cast<char*>("cup"));
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    // A terminal that cannot move its cursor to a cell cannot show a frame.
    endwin();
    delscreen(s.screen);
    s.screen = nullptr;
    if (modes_saved) tcsetattr(terminal_fd, TCSANOW, &saved_modes);
    return refuse(std::string("the terminal display needs a terminal type that can move the cursor (TERM=") + type +
                  " cannot)");
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  // A frame is drawn whole, however soon a key follows: the keys are read
  // right after it. (Looking for them in the middle of drawing costs a few
  // calls to the terminal each frame, and flushes the frame in pieces.)
  typeahead(-1);
  set_escdelay(25);  // Escape alone ends the session; wait this long for the rest of an arrow's sequence
  // Until its screen has been given back once and taken again, ncurses
  // sends the terminal what it has drawn at every move of the cursor: a
  // frame in dozens of writes, each waking the terminal. Given back and
  // taken again here, before anything is drawn, a frame goes in one write.
  endwin();
  refresh();
  curs_set(0);

  if (has_colors() && start_color() == OK) {
    use_default_colors();
    if (COLORS >= 256 && COLOR_PAIRS > kShades)
      t->colours_ = Colours::full;
    else if (COLORS >= 8 && COLOR_PAIRS > 3)
      t->colours_ = Colours::eight;
  }
  // The frames are drawn by the program's own writer (the library's screen
  // update stays out of it: nothing is drawn into its windows).
  s.writer.set_up(t->colours_, s.utf8);
  s.bytes.reserve(16384);

  make_way_back(LINES);
  take_length = 0;
  add_capability("smcup", take_text, take_length);
  add_capability("smkx", take_text, take_length);
  add_capability("civis", take_text, take_length);
  tcgetattr(terminal_fd, &display_modes);
  // On a stack of its own, so that the terminal comes back after a stack
  // overflow too.
  static std::vector<char> crash_stack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
  stack_t alt = {};
  alt.ss_sp = crash_stack.data();
  alt.ss_size = crash_stack.size();
  sigaltstack(&alt, nullptr);
  platform::ready_for_signals();
  struct sigaction crash = {};
  crash.sa_handler = on_crash_signal;
  crash.sa_flags = SA_ONSTACK;
  sigemptyset(&crash.sa_mask);
  for (size_t i = 0; i < kCrashCount; ++i) {
    sigaction(kCrashSignals[i], nullptr, &old_crash[i]);
    crash_handled[i] = old_crash[i].sa_handler != SIG_IGN;
    if (crash_handled[i]) sigaction(kCrashSignals[i], &crash, nullptr);
  }
  // The library has put its own suspend handler where there was none
  // (which would draw its own, empty, picture on the way back): ours instead.
  struct sigaction resize = {};
  resize.sa_sigaction = on_resize;
  resize.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&resize.sa_mask);
  resize_counted = sigaction(SIGWINCH, &resize, &library_resize) == 0;
  resumed = 0;
  suspend_handled = suspend_default;
  if (suspend_handled) {
    struct sigaction suspend = {};
    suspend.sa_handler = on_suspend;
    suspend.sa_flags = SA_RESTART;
    sigemptyset(&suspend.sa_mask);
    sigaction(SIGTSTP, &suspend, nullptr);
  }
  terminal_taken = 1;

  static bool exit_hook = false;
  if (!exit_hook) exit_hook = std::atexit(close_at_exit) == 0;
  start_capture();
  open_terminal = t.get();
  s.open = true;
  return t;
}

Terminal::~Terminal() { close(); }

int Terminal::width() const { return state_->open ? COLS : 0; }
int Terminal::height() const { return state_->open ? LINES : 0; }

void Terminal::show(const TextGrid& grid) {
  if (!state_->open) return;
  State& s = *state_;
  if (resumed) {
    resumed = 0;
    s.writer.forget();
  }
  s.bytes.clear();
  s.writer.frame(grid, COLS, LINES, s.bytes);
  // A frame that looks as the last one did sends the terminal nothing.
  if (!s.bytes.empty() && !write_all(terminal_fd, s.bytes.data(), s.bytes.size())) s.writer.forget();
}

std::vector<int> Terminal::read_keys(std::chrono::steady_clock::time_point until) {
  std::vector<int> keys;
  if (!state_->open) return keys;
  // The wait is rounded up to whole milliseconds: rounded down, the last
  // part of a millisecond before `until` would be spent polling without
  // waiting, once a frame.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() > 0 && !stop_requested()) {
    pollfd p = {state_->in_fd, POLLIN, 0};
    // A signal (a new size, a stop) ends the wait early. A wait that ran
    // out with nothing to read and no new size leaves the library's key
    // reading out (it would look at the terminal once more).
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready == 0 && resizes == state_->resizes_seen) return keys;
  }
  state_->resizes_seen = resizes;
  for (int ch; (ch = getch()) != ERR;) {
    if (ch == KEY_RESIZE) {
      state_->writer.forget();  // the next frame is drawn whole, at the new size
      make_way_back(LINES);
      continue;
    }
    keys.push_back(ch);
  }
  return without_escape_sequences(keys);
}

bool Terminal::stop_requested() const { return state_->stops && state_->stops->stopped(); }

void Terminal::close() {
  if (!state_ || !state_->open) return;
  State& s = *state_;
  s.open = false;
  endwin();
  // endwin has given the terminal its modes back and shown the cursor; the
  // same once more from what was saved, in case the terminal's type does
  // not say how.
  if (modes_saved) tcsetattr(terminal_fd, TCSANOW, &saved_modes);
  terminal_taken = 0;
  for (size_t i = 0; i < kCrashCount; ++i)
    if (crash_handled[i]) sigaction(kCrashSignals[i], &old_crash[i], nullptr);
  if (suspend_handled) sigaction(SIGTSTP, &old_suspend, nullptr);
  suspend_handled = false;
  if (resize_counted) sigaction(SIGWINCH, &library_resize, nullptr);
  resize_counted = false;
  delscreen(s.screen);
  s.screen = nullptr;
  s.stops.reset();
  if (s.own_file) std::fclose(s.own_file);
  if (s.own_out) std::fclose(s.own_out);
  s.own_file = s.own_out = nullptr;
  // The lines written meanwhile, on the console below what was there.
  std::fflush(stdout);
  std::fflush(stderr);
  give_lines_back_now();
  if (open_terminal == this) open_terminal = nullptr;
}

namespace {
constexpr const char* kRemark = "vozivezivu: ";
}  // namespace

const std::string& Terminal::recent_line() {
  State& s = *state_;
  s.shown_line.clear();
  if (!s.open || capture_fd < 0) return s.shown_line;
  // Looked for a few times a second, not every frame (each look is a read
  // of the file the lines go to).
  const auto now = std::chrono::steady_clock::now();
  if (now - s.looked_at >= kLinesLookedFor) {
    s.looked_at = now;
    std::fflush(stdout);
    std::fflush(stderr);
    char buf[4096];
    for (ssize_t n; (n = pread(capture_fd, buf, sizeof buf, s.lines_read)) > 0; s.lines_read += n)
      s.partial.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = s.partial.find('\n')) != std::string::npos; s.partial.erase(0, end + 1)) {
      std::string line = s.partial.substr(0, end);
      // The program's own remarks (a file's cause, a repair) are shown; its
      // progress lines ("Loading music...") only go to the console later.
      if (line.rfind(kRemark, 0) != 0) continue;
      for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      s.last_line = line;
      s.last_at = now;
    }
  }
  if (now - s.last_at < kLineShown) s.shown_line = s.last_line;
  return s.shown_line;
}

}  // namespace tty
