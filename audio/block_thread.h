#pragma once

// A thread of its own that takes blocks of samples in order and hands each to
// one piece of work (an encoder's write, a loudness meter): at most a few
// blocks wait, then the one handing them over waits for the thread. Once the
// work fails, the blocks after it are dropped and the next hand-over hears it.
// The written blocks come back as the caller's next block to fill, so that a
// long render reuses a few buffers.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/stop_signals.h"

namespace audio {

class BlockThread {
 public:
  // `work` gets each block and says whether it went through.
  using Work = std::function<bool(const std::vector<int16_t>& block)>;

  BlockThread(size_t max_waiting, Work work) : max_waiting_(max_waiting), work_(std::move(work)) {}
  ~BlockThread() { finish(); }
  BlockThread(const BlockThread&) = delete;
  BlockThread& operator=(const BlockThread&) = delete;

  void start() {
    worker_ = platform::helper_thread([this] { run(); });
  }

  // Queues `*block` (waiting while the queue is full) and leaves an empty
  // block, a spare when there is one, in its place; false once the work has
  // failed.
  bool hand(std::vector<int16_t>* block) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < max_waiting_ || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(*block));
    block->clear();
    if (!spare_.empty()) {
      *block = std::move(spare_.back());
      spare_.pop_back();
    }
    waiting_.notify_one();
    return true;
  }

  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  // Waits until the thread has done every block it holds and ended; true
  // when all of them went through. Safe to call more than once, and on a
  // thread never started.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    waiting_.notify_one();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
  }

 private:
  // The thread: every block in order, until finish() and the queue is empty,
  // or the work fails.
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      waiting_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      std::vector<int16_t> block = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const bool ok = work_(block);
      lock.lock();
      block.clear();
      spare_.push_back(std::move(block));
      room_.notify_one();
      if (!ok) {
        failed_ = true;
        queue_.clear();
        return;
      }
    }
  }

  const size_t max_waiting_;
  const Work work_;
  std::mutex mutex_;
  std::condition_variable waiting_;  // a block waits, or finish()
  std::condition_variable room_;     // the queue has room, or the work failed
  std::deque<std::vector<int16_t>> queue_;
  std::vector<std::vector<int16_t>> spare_;  // done blocks, for reuse
  bool stopping_ = false;
  bool failed_ = false;
  std::thread worker_;
};

}  // namespace audio
