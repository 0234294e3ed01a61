// The stop signals' one handler and count, and the watchdog of a second
// signal; see stop_signals.h.
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr auto kGrace = std::chrono::seconds(1);            // for the program to end by itself
constexpr auto kLockWait = std::chrono::milliseconds(250);  // for the machine lock, to silence the chip
constexpr char kSecond = 's';                               // the handler's byte: a second signal
constexpr char kDone = 'd';                                 // the owner's byte: the watch is over

std::atomic<int> g_signals{0};
std::atomic<int> g_first_signal{0};
std::atomic<int> g_wake_fd{-1};
std::atomic<int> g_depth{0};  // the StopSignals alive
std::atomic<bool> g_asked{false};  // ask_to_stop, cleared with the count

void count_stop_signal(int sig) {
  const int before = g_signals.fetch_add(1);
  if (before == 0) g_first_signal = sig;
  if (before == 1) {
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
      const ssize_t ignored = write(fd, &kSecond, 1);
      (void)ignored;
    }
  }
}

// Silences the chip and completes the register log, when the machine lock
// comes free soon enough.
void silence_and_finish_log(void (*silence)()) {
  MachineMutex& lock = machine().mutex();
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (silence) silence();
  machine().finish_register_log();
  lock.unlock();
}

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, &before_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

ProcessSignalsHeld::ProcessSignalsHeld() {
  sigset_t sent;
  sigfillset(&sent);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&sent, sig);
  pthread_sigmask(SIG_BLOCK, &sent, &before_);
}

ProcessSignalsHeld::~ProcessSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void ready_for_signals() {
  thread_local bool ready = false;
  if (ready) return;
  ready = true;
  poll(nullptr, 0, 0);
}

void count_stop_signals() {
  ready_for_signals();
  struct sigaction sa {};
  sa.sa_handler = count_stop_signal;
  sa.sa_flags = SA_RESTART;  // a call it comes in goes on (the library's X11 reads, a write)
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

// The count is not cleared here but when the last StopSignals goes (the
// outermost of those that nest): a signal counted before this was made
// (during the start-up, or before the display's own guard) stops its session.
StopSignals::StopSignals(void (*silence)(), void (*last_words)()) : silence_(silence), last_words_(last_words) {
  g_depth.fetch_add(1);
  if (pipe2(wake_, O_CLOEXEC) == 0) {
    outer_wake_ = g_wake_fd.exchange(wake_[1]);
    watchdog_ = helper_thread([this] { watch(); });
  } else {
    outer_wake_ = g_wake_fd.load();
  }
  take_over_again();
}

void StopSignals::take_over_again() {
  ready_for_signals();
  struct sigaction sa {};
  sa.sa_handler = count_stop_signal;
  sa.sa_flags = SA_RESTART;  // a call it comes in goes on (the library's X11 reads, a write)
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  g_wake_fd = outer_wake_;
  // A second signal came in this one's time: the one around it watches the
  // rest of the way out.
  if (hurry() && outer_wake_ >= 0) {
    const ssize_t ignored = write(outer_wake_, &kSecond, 1);
    (void)ignored;
  }
  if (watchdog_.joinable()) {
    const ssize_t ignored = write(wake_[1], &kDone, 1);
    (void)ignored;
    watchdog_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) close(fd);
  if (g_depth.fetch_sub(1) == 1) {
    g_signals = 0;
    g_first_signal = 0;
    g_asked = false;
  }
}

void ask_to_stop() { g_asked.store(true, std::memory_order_relaxed); }

bool stopping() { return g_signals.load(std::memory_order_relaxed) >= 1 || g_asked.load(std::memory_order_relaxed); }

bool StopSignals::stopped() const { return g_signals.load() >= 1; }
bool StopSignals::hurry() const { return g_signals.load() >= 2; }
int StopSignals::signal_number() const { return g_first_signal.load(); }

void StopSignals::watch() {
  char byte = 0;
  while (read(wake_[0], &byte, 1) < 0 && errno == EINTR) {}
  if (byte != kSecond) return;
  // A second signal: the program has kGrace to end by itself (the owner's
  // byte says it is done; another second signal changes nothing).
  const auto until = std::chrono::steady_clock::now() + kGrace;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{wake_[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0 && read(wake_[0], &byte, 1) == 1 && byte == kDone) return;
  }
  silence_and_finish_log(silence_);
  if (last_words_) last_words_();
  std::fputs("vozivezivu: stopped at once\n", stderr);
  _exit(1);
}

}  // namespace platform
