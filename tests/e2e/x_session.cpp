#include "tests/e2e/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Waits for `pid` until the deadline; the exit status, or -1 (killed then).
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// ---- Process ---------------------------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv, const Env& env, const std::vector<std::string>& unset,
                 const std::string& cwd, const std::string& stderr_path) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    for (const std::string& name : unset) unsetenv(name.c_str());
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    auto v = c_argv(argv);
    execv(v[0], v.data());
    _exit(127);
  }
  close(out[1]);
  out_fd_ = out[0];
}

Process::~Process() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

bool Process::fill(double seconds) {
  if (out_fd_ < 0) return false;
  const auto deadline = deadline_after(seconds);
  pollfd fd = {out_fd_, POLLIN, 0};
  if (poll(&fd, 1, ms_until(deadline)) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  pending_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Process::read_line(std::string* line, double seconds) {
  const auto deadline = deadline_after(seconds);
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (!fill(ms_until(deadline) / 1000.0)) return false;
  }
}

std::string Process::read_rest(double seconds) {
  const auto deadline = deadline_after(seconds);
  while (fill(ms_until(deadline) / 1000.0)) {}
  std::string rest;
  rest.swap(pending_);
  return rest;
}

int Process::wait(double seconds) {
  if (pid_ <= 0) return -1;
  if (!exited_) {
    status_ = reap(pid_, deadline_after(seconds));
    exited_ = true;
  }
  return status_;
}

namespace {

// A field of /proc/PID/status ("State", "TracerPid"), or an empty string.
std::string proc_status_field(pid_t pid, const std::string& name) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return {};
  char line[256];
  std::string value;
  while (std::fgets(line, sizeof line, f)) {
    const std::string l = line;
    if (l.compare(0, name.size() + 1, name + ":") == 0) {
      value = l.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\n") + 1);
      break;
    }
  }
  std::fclose(f);
  return value;
}

}  // namespace

// A process that is being traced is not stopped: the sanitizers' leak check
// at exit attaches to the process with ptrace, and a SIGCONT from here would
// cancel the stop it waits for, so the process would never end. Otherwise
// the stop is waited for, so that whatever is looked at next sees the
// process standing still.
bool Process::stop() {
  if (pid_ <= 0 || exited_) return false;
  const std::string tracer = proc_status_field(pid_, "TracerPid");
  if (!tracer.empty() && tracer != "0") return false;
  if (kill(pid_, SIGSTOP) != 0) return false;
  stopped_ = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string state = proc_status_field(pid_, "State");
    if (state.empty() || state[0] == 'T' || state[0] == 'Z') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool Process::resume() {
  if (!stopped_) return false;
  stopped_ = false;
  return kill(pid_, SIGCONT) == 0;
}

// ---- tools -------------------------------------------------------------------------------------

ToolResult run_tool(const std::vector<std::string>& argv, const std::string& display, double seconds) {
  ToolResult r;
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 2);
    }
    setenv("DISPLAY", display.c_str(), 1);
    auto v = c_argv(argv);
    execv(v[0], v.data());
    _exit(127);
  }
  close(out[1]);
  const auto deadline = deadline_after(seconds);
  pollfd fd = {out[0], POLLIN, 0};
  char buf[65536];
  while (poll(&fd, 1, ms_until(deadline)) > 0) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  r.status = reap(pid, deadline);
  return r;
}

// ---- Xvfb --------------------------------------------------------------------------------------

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (reap(pid_, deadline_after(5)) < 0) why_ = "killed";
  pid_ = -1;
}

bool Xvfb::start(const std::string& xvfb_path, bool resets, const std::string& audit_file) {
  int fds[2];
  if (pipe(fds) != 0) {
    why_ = "no pipe";
    return false;
  }
  // (Made before the fork: the child only calls what is safe after one.)
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<const char*> argv = {xvfb_path.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", "800x600x24",
                                   "-nolisten",       "tcp"};
  if (!resets) argv.push_back("-noreset");
  if (!audit_file.empty()) argv.insert(argv.end(), {"-audit", "2"});
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (!audit_file.empty()) {
      const int log = open(audit_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
      if (log >= 0) dup2(log, 2);
    }
    execv(xvfb_path.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  // The server writes its display number once it accepts clients.
  const auto deadline = deadline_after(20);
  std::string number;
  pollfd fd = {fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&fd, 1, ms_until(deadline)) > 0) {
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    why_ = "Xvfb did not start";
    return false;
  }
  number.resize(number.find('\n'));
  display_.assign(1, ':');
  display_.append(number);
  // No key repeats by itself: xdotool presses and releases a key with two
  // requests, and one that stalls between them on a loaded machine would
  // otherwise have the server repeat the key after 660 ms (an "n" held that
  // long went through a whole list). A server that keeps its state keeps
  // this for every client after.
  if (!resets) {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) {
      why_ = "Xvfb does not take a client";
      return false;
    }
    XAutoRepeatOff(d);
    XSync(d, False);
    XCloseDisplay(d);
  }
  return true;
}

// ---- images ------------------------------------------------------------------------------------

bool parse_ppm(const std::string& data, Image* image) {
  // "P6" w h maxval, separated by white space (and comments), one byte of white space, then the pixels.
  size_t pos = 0;
  auto token = [&]() -> std::string {
    for (;;) {
      while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
      if (pos < data.size() && data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const size_t start = pos;
    while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (token() != "P6") return false;
  const int w = std::atoi(token().c_str());
  const int h = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  if (w <= 0 || h <= 0 || maxval != 255) return false;
  ++pos;
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  if (data.size() < pos + bytes) return false;
  image->w = w;
  image->h = h;
  image->rgb.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + bytes));
  return true;
}

// ---- windows -----------------------------------------------------------------------------------

namespace {

// While one lives, X protocol errors are noted instead of ending the process.
// Xlib's default handler exits on any error, and the windows looked at here
// belong to other programs, which may be starting or ending: a window can
// vanish between the listing of a parent's children and a question about it
// (BadWindow from XQueryTree, XGetWindowProperty, XSendEvent...). Such a
// window is simply not there; the calls then fail and are treated so.
// The handler is the process's own, so it is installed for the span of one
// request sequence and the previous one put back afterwards.
class TolerantErrors {
 public:
  explicit TolerantErrors(Display* d) : display_(d), previous_(XSetErrorHandler(&TolerantErrors::note)) { errors_ = 0; }
  ~TolerantErrors() {
    XSync(display_, False);  // errors of requests still on their way arrive under this handler
    XSetErrorHandler(previous_);
  }
  TolerantErrors(const TolerantErrors&) = delete;
  TolerantErrors& operator=(const TolerantErrors&) = delete;

  // Whether an error has come since the handler was installed (all requests
  // so far answered).
  bool any() {
    XSync(display_, False);
    return errors_ != 0;
  }

 private:
  static int note(Display*, XErrorEvent*) {
    ++errors_;
    return 0;
  }
  static inline int errors_ = 0;
  Display* display_;
  XErrorHandler previous_;
};

unsigned long search(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::strncmp(name, title.c_str(), title.size()) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  unsigned long found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

unsigned long find_window(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  unsigned long w = 0;
  {
    TolerantErrors errors(d);
    w = search(d, DefaultRootWindow(d), title);
  }
  XCloseDisplay(d);
  return w;
}

unsigned long wait_for_window(const std::string& display, const std::string& title, Process& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const unsigned long w = find_window(display, title)) return w;
    // Ended already? (Looked at without reaping it, so wait() still tells how.)
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
      return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool wait_for_no_window(const std::string& display, const std::string& title, double seconds) {
  const auto deadline = deadline_after(seconds);
  for (;;) {
    if (find_window(display, title) == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool send_close_request(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  bool sent = false;
  {
    TolerantErrors errors(d);  // the window may have gone meanwhile
    sent = XSendEvent(d, window, False, NoEventMask, &e) != 0 && !errors.any();
  }
  XCloseDisplay(d);
  return sent;
}

}  // namespace e2e
