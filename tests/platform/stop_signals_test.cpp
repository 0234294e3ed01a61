// Where the signals sent to the process land: only on the main thread, never
// on a thread of the program's own, so that one the main thread holds waits
// for it and is acted on once it is let go; and a signal that comes while the
// thread that takes it makes its first waiting call is acted on too.
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// A thread's blocked signals, as the kernel shows them.
uint64_t blocked_mask(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

bool blocks(uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1; }

TEST(StopSignals, EveryThreadOfTheProgramsOwnLeavesTheProcessSignalsToTheMainThread) {
  platform::StopSignals signals;  // its watchdog
  std::atomic<bool> done{false};
  sigset_t own{};
  std::atomic<bool> looked{false};
  std::thread helper = platform::helper_thread([&] {
    pthread_sigmask(SIG_BLOCK, nullptr, &own);
    looked = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!looked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The faults a thread makes itself still reach it.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_FALSE(sigismember(&own, sig)) << sig;
  int others = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(getpid())) continue;
    ++others;
    const uint64_t mask = blocked_mask(task.path());
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM})
      EXPECT_TRUE(blocks(mask, sig)) << "thread " << task.path().filename() << " takes signal " << sig;
  }
  EXPECT_GE(others, 2);
  done = true;
  helper.join();
}

TEST(StopSignals, OneThatComesWhileTheMainThreadHoldsThemWaitsForIt) {
  platform::StopSignals signals;
  {
    platform::StopSignalsHeld held;
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    // Time for another thread to take it, were there one that could.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGINT)) << "a thread other than the main one took it";
    EXPECT_FALSE(signals.stopped());
  }
  // Let go, it is taken (a thread-checking build runs the handler at the
  // next library call, hence the loop).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!signals.stopped() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(signals.stopped());
  EXPECT_EQ(signals.signal_number(), SIGINT);
  EXPECT_FALSE(signals.hurry());
}

// A thread-checking build holds a signal back until the thread's next
// library call, in a record of the thread's that its first waiting call
// makes: a signal that came while that record was being made was lost. Each
// try is a fresh thread that has never waited, the only one that takes
// SIGINT: it puts the handlers in place (a StopSignals), says it is ready,
// and a moment later makes its first waiting call while the signal comes.
// (Other builds deliver the signal at once: there this always passes.)
TEST(StopSignals, OneThatComesInTheFirstWaitOfTheThreadThatTakesItIsActedOn) {
  platform::StopSignalsHeld held;  // this thread takes none
  constexpr int kTries = 300;
  for (int i = 0; i < kTries; ++i) {
    std::atomic<bool> ready{false};
    bool stopped = false;
    std::thread taker([&] {
      platform::StopSignals signals;
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGINT);
      pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
      ready = true;
      // A little later each try, so that the signal meets the first wait
      // at one point or another of it.
      std::atomic<int> spun{0};
      for (int k = 0; k < (i % 60) * 100; ++k) spun.fetch_add(1, std::memory_order_relaxed);
      poll(nullptr, 0, 0);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!signals.stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stopped = signals.stopped();
      pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    });
    while (!ready) {}
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    taker.join();
    ASSERT_TRUE(stopped) << "the signal of try " << i + 1 << " of " << kTries << " was never acted on";
  }
}

}  // namespace
