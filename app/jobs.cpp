// A list of renders on workers: see jobs.h.
#include "app/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/playlist.h"
#include "app/render.h"
#include "audio/audio.h"
#include "base/text.h"
#include "platform/allegro_system.h"
#include "platform/stop_signals.h"

namespace app {

namespace {

// What a worker sends through its pipe: records of a kind byte, a 32-bit
// length and that many bytes.
enum RecordKind : uint8_t {
  kStandardOutput = 1,  // bytes the worker printed on standard output
  kStandardError = 2,   // ... on standard error
  kProgress = 3,        // two 64-bit counts: music frames made, and expected (0: unknown)
};
constexpr size_t kHeaderBytes = 5;

// How a worker ends (its exit status, bit by bit).
constexpr int kFailed = 1;    // the file could not be played or written whole
constexpr int kPlayed = 2;    // it was loaded and played into its output
constexpr int kListEnds = 4;  // the list ends with it (its sound, the folder)
constexpr int kStopped = 8;   // a stop signal ended its render

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// ---- the worker's side ----------------------------------------------------------------------------

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the list has gone: nobody to tell
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void send_record(int fd, RecordKind kind, const void* data, size_t size) {
  std::string record(kHeaderBytes, '\0');
  record[0] = static_cast<char>(kind);
  const uint32_t length = static_cast<uint32_t>(size);
  std::memcpy(&record[1], &length, sizeof length);
  record.append(static_cast<const char*>(data), size);
  write_all(fd, record.data(), record.size());
}

struct Channel {
  int fd;
  RecordKind kind;
};
Channel g_out{-1, kStandardOutput}, g_err{-1, kStandardError};

ssize_t channel_write(void* cookie, const char* data, size_t size) {
  const Channel* channel = static_cast<const Channel*>(cookie);
  send_record(channel->fd, channel->kind, data, size);
  return static_cast<ssize_t>(size);
}

// Standard output and standard error of the worker as records on `fd`,
// unbuffered, so that the two keep the order they were written in.
void speak_through(int fd) {
  g_out.fd = fd;
  g_err.fd = fd;
  const cookie_io_functions_t io = {nullptr, channel_write, nullptr, nullptr};
  if (FILE* out = fopencookie(&g_out, "w", io)) {
    setvbuf(out, nullptr, _IONBF, 0);
    stdout = out;
  }
  if (FILE* err = fopencookie(&g_err, "w", io)) {
    setvbuf(err, nullptr, _IONBF, 0);
    stderr = err;
  }
}

[[noreturn]] void run_worker(const Options& opt, size_t index, int fd) {
  speak_through(fd);
  RenderConsole console;
  console.own_progress_line = false;
  console.completion_lines = true;
  console.progress = [fd](uint64_t made, uint64_t expected) {
    const uint64_t counts[2] = {made, expected};
    send_record(fd, kProgress, counts, sizeof counts);
  };
  set_render_console(console);
  MusicLoader loader(opt);
  int status = 0, played = 0;
  const bool goes_on = render_list_entry(opt, loader, render_paths(opt), index, &status, &played);
  // A register log still begun (its file could not go into the folder) goes
  // as a process's exit takes it away.
  discard_opl_log();
  platform::stop_library();
  std::fflush(stdout);
  std::fflush(stderr);
  int code = status != 0 ? kFailed : 0;
  if (played > 0) code |= kPlayed;
  if (render_was_stopped())
    code |= kStopped;
  else if (!goes_on)
    code |= kListEnds;
  // Not exit(): what the list arranged for its own exit (the copies of piped
  // inputs, the library's shut-down) is the list's.
  _exit(code);
}

// ---- the list's side ------------------------------------------------------------------------------

// The workers running, for the signal handler (0: a free place).
constexpr size_t kMaxWorkers = static_cast<size_t>(kMaxJobs);
volatile pid_t g_workers[kMaxWorkers];
volatile sig_atomic_t g_stops = 0;
int g_wake_fd = -1;  // the write end of the list's own pipe: a signal wakes its wait

void on_stop_signal(int sig) {
  const int saved = errno;
  g_stops = g_stops + 1;
  for (size_t i = 0; i < kMaxWorkers; ++i)
    if (const pid_t pid = g_workers[i]; pid > 0) kill(pid, sig);
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(g_wake_fd, &byte, 1);
  errno = saved;
}

struct Record {
  RecordKind kind;
  std::string bytes;
};

struct Job {
  size_t index = 0;
  pid_t pid = -1;
  int fd = -1;  // the read end of its pipe, -1 once it ended
  size_t slot = 0;
  std::string inbox;            // bytes read and not yet a whole record
  std::vector<Record> waiting;  // its console lines, until its turn
  bool started = false, done = false;
  int code = 0;
};

// The stop signals' handlers of the list while it lives (each signal handed
// on to every worker), and the ones found, given back when it goes or put
// back in a new worker.
class SignalGuard {
 public:
  SignalGuard() {
    platform::ready_for_signals();
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &sa, &saved_[i]);
  }
  ~SignalGuard() { restore(); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  void restore() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &saved_[i], nullptr);
  }
  static sigset_t set() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kStopSignals) sigaddset(&s, sig);
    return s;
  }

 private:
  struct sigaction saved_[std::size(kStopSignals)] = {};
};

// The stop signals held back while this lives (around a fork, until the
// handler knows the new worker).
class BlockedSignals {
 public:
  BlockedSignals() {
    const sigset_t s = SignalGuard::set();
    sigprocmask(SIG_BLOCK, &s, &before_);
  }
  ~BlockedSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

size_t thread_count() {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

std::string clock_of(uint64_t frames) { return base::clock_text(static_cast<double>(frames / audio::kChipRate)); }

class ListRun {
 public:
  ListRun(const Options& opt, int jobs) : opt_(opt), jobs_(static_cast<size_t>(jobs)), progress_(opt) {
    list_.resize(opt.files.size());
    for (size_t i = 0; i < list_.size(); ++i) list_[i].index = i;
  }
  ~ListRun() {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
    g_wake_fd = -1;
  }
  ListRun(const ListRun&) = delete;
  ListRun& operator=(const ListRun&) = delete;

  int run(int* played);

 private:
  bool start(Job& job);
  void read_from(Job& job);
  void finish(Job& job);
  void take_records(Job& job);
  void print_in_order();
  void print(const Record& record);
  size_t running() const;

  const Options& opt_;
  const size_t jobs_;
  std::vector<Job> list_;
  size_t next_ = 0;        // the next file to start
  size_t head_ = 0;        // the first file whose lines are not all printed
  size_t end_ = SIZE_MAX;  // files from here on are not rendered: the list ended before them
  int wake_[2] = {-1, -1};
  std::unique_ptr<SignalGuard> guard_;
  ListProgress progress_;
};

size_t ListRun::running() const {
  size_t n = 0;
  for (const Job& job : list_) n += job.started && !job.done;
  return n;
}

bool ListRun::start(Job& job) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  size_t slot = 0;
  while (slot < kMaxWorkers && g_workers[slot] != 0) ++slot;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t list_pid = getpid();
  pid_t pid;
  {
    BlockedSignals blocked;  // until the worker is known to the handler
    pid = fork();
    if (pid == 0) {
      // The worker: a process group of its own (the terminal's signals reach
      // the list, which hands them on), ended with the list, the stop
      // signals as a single render finds them.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != list_pid) _exit(kFailed);
      close(fds[0]);
      close(wake_[0]);
      close(wake_[1]);
      for (const Job& other : list_)
        if (other.fd >= 0) close(other.fd);
      guard_->restore();
      for (size_t i = 0; i < kMaxWorkers; ++i) g_workers[i] = 0;
      sigprocmask(SIG_SETMASK, &blocked.before(), nullptr);
      run_worker(opt_, job.index, fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return false;
    }
    setpgid(pid, pid);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    g_workers[slot] = pid;
  }
  job.pid = pid;
  job.fd = fds[0];
  job.slot = slot;
  job.started = true;
  progress_.started(job.index);
  return true;
}

void ListRun::take_records(Job& job) {
  size_t at = 0;
  while (job.inbox.size() - at >= kHeaderBytes) {
    uint32_t length = 0;
    std::memcpy(&length, &job.inbox[at + 1], sizeof length);
    if (job.inbox.size() - at - kHeaderBytes < length) break;
    const auto kind = static_cast<RecordKind>(job.inbox[at]);
    std::string bytes = job.inbox.substr(at + kHeaderBytes, length);
    at += kHeaderBytes + length;
    if (kind == kProgress && bytes.size() == 2 * sizeof(uint64_t)) {
      uint64_t counts[2];
      std::memcpy(counts, bytes.data(), sizeof counts);
      progress_.update(job.index, counts[0], counts[1]);
    } else if (kind == kStandardOutput || kind == kStandardError) {
      job.waiting.push_back(Record{kind, std::move(bytes)});
    }
  }
  job.inbox.erase(0, at);
}

void ListRun::read_from(Job& job) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(job.fd, buffer, sizeof buffer);
    if (n > 0) {
      job.inbox.append(buffer, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    finish(job);  // the end of its pipe: the worker has ended
    break;
  }
  take_records(job);
}

void ListRun::finish(Job& job) {
  close(job.fd);
  job.fd = -1;
  int status = 0;
  while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {}
  {
    BlockedSignals blocked;
    g_workers[job.slot] = 0;
  }
  job.done = true;
  progress_.done(job.index);
  if (WIFEXITED(status)) {
    job.code = WEXITSTATUS(status);
  } else {
    job.code = kFailed;
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const bool handed_on =
        g_stops > 0 && std::find(std::begin(kStopSignals), std::end(kStopSignals), sig) != std::end(kStopSignals);
    if (handed_on) {
      job.code |= kStopped;  // stopped before its render began, as a single render is
    } else {
      char line[512];
      std::snprintf(line, sizeof line, "vozivezivu: the render of %s ended abnormally (%s)\n",
                    opt_.files[job.index].c_str(), sig ? strsignal(sig) : "no status");
      job.waiting.push_back(Record{kStandardError, line});
    }
  }
  if ((job.code & kListEnds) && job.index + 1 < end_) {
    end_ = job.index + 1;
    progress_.end_at(end_);
  }
}

void ListRun::print(const Record& record) {
  progress_.clear();
  std::FILE* to = record.kind == kStandardOutput ? stdout : stderr;
  std::fwrite(record.bytes.data(), 1, record.bytes.size(), to);
  std::fflush(to);
}

void ListRun::print_in_order() {
  while (head_ < list_.size() && head_ < end_) {
    Job& job = list_[head_];
    if (!job.started) return;
    for (const Record& record : job.waiting) print(record);
    job.waiting.clear();
    if (!job.done) return;
    ++head_;
  }
}

int ListRun::run(int* played) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "vozivezivu: cannot start a render: %s\n", std::strerror(errno));
    return 1;
  }
  g_wake_fd = wake_[1];
  g_stops = 0;
  guard_ = std::make_unique<SignalGuard>();
  for (;;) {
    while (g_stops == 0 && next_ < list_.size() && next_ < end_ && running() < jobs_) {
      if (!start(list_[next_])) {
        if (running() == 0) {
          std::fprintf(stderr, "vozivezivu: cannot start a render: %s\n", std::strerror(errno));
          return 1;
        }
        break;  // the next one when a worker is done
      }
      ++next_;
    }
    print_in_order();
    if (running() == 0) break;
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
    std::vector<Job*> watched;
    for (Job& job : list_)
      if (job.started && !job.done) {
        fds.push_back({job.fd, POLLIN, 0});
        watched.push_back(&job);
      }
    progress_.draw(false);
    const int ready = poll(fds.data(), fds.size(), progress_.terminal() ? 100 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {}
    }
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) read_from(*watched[i - 1]);
  }
  progress_.clear();
  guard_.reset();
  int status = 0;
  *played = 0;
  for (const Job& job : list_) {
    if (job.index >= end_ || !job.done) continue;
    if (job.code & kFailed) status = 1;
    if (job.code & kPlayed) ++*played;
  }
  if (g_stops > 0) status = 1;
  return status;
}

}  // namespace

// ---- the progress line ----------------------------------------------------------------------------

ListProgress::ListProgress(const Options& opt)
    : files_(opt.files), entries_(opt.files.size()), terminal_(isatty(STDERR_FILENO) == 1) {}

ListProgress::~ListProgress() { clear(); }

void ListProgress::started(size_t i) { entries_[i].started = true; }

void ListProgress::update(size_t i, uint64_t made, uint64_t expected) {
  entries_[i].made = made;
  entries_[i].expected = expected;
}

void ListProgress::done(size_t i) { entries_[i].done = true; }

void ListProgress::end_at(size_t n) { end_ = std::min(end_, n); }

std::string ListProgress::text() const {
  size_t done = 0;
  uint64_t made = 0, remaining = 0, known = 0;
  size_t with_length = 0, without = 0;
  std::string current;
  const size_t all = std::min(entries_.size(), end_);
  for (size_t i = 0; i < all; ++i) {
    const Entry& e = entries_[i];
    made += e.made;
    if (e.done) {
      ++done;
      continue;
    }
    if (e.started && e.expected > 0) {
      remaining += e.expected > e.made ? e.expected - e.made : 0;
      known += e.expected;
      ++with_length;
    } else {
      ++without;
    }
    if (e.started) current += (current.empty() ? "" : ", ") + base::base_name(files_[i]);
  }
  // The counts first, the files' names last: a narrow terminal cuts the names.
  std::string text =
      "Rendering: " + std::to_string(done) + " of " + std::to_string(all) + " done, " + clock_of(made) + " of music";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
  if (seconds > 0.25 && made > 0) {
    const double rate = static_cast<double>(made) / seconds;  // music frames a second
    char speed[32];
    std::snprintf(speed, sizeof speed, " at %.0fx", rate / audio::kChipRate);
    text += speed;
    // Files of unknown length count as the mean of those known.
    if (with_length > 0) {
      remaining += known / with_length * without;
      text += ", " + base::clock_text(static_cast<double>(remaining) / rate) + " left";
    }
  }
  if (!current.empty()) text += "; " + current;
  return text;
}

void ListProgress::draw(bool now) {
  if (!terminal_) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && t - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = t;
  std::string line = text();
  winsize size = {};
  const size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  if (line.size() > width) line.resize(width);  // one row, never wrapped, so that \r redraws it
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ListProgress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

int list_jobs(const Options& opt) {
  if (opt.files.size() < 2 || !render_to_folder(opt)) return 1;
  if (opt.opl_log && !opl_log_to_folder(opt)) return 1;  // one log of the whole list
  const int asked = opt.jobs.value_or(std::min(processor_count(), kMaxJobs));
  const int jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(1, asked)), opt.files.size()));
  // A copy of a process keeps only the thread that made it.
  if (jobs > 1 && thread_count() != 1) return 1;
  return jobs;
}

int render_list_on_workers(const Options& opt, int jobs, int* played) {
  ListRun list(opt, jobs);
  return list.run(played);
}

}  // namespace app
