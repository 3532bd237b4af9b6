/*
 * Tests TaskPool: two threads run jobs side by side, one thread runs them in submission order, a
 * throwing job leaves the pool working, and jobs stuck on the shared blocking_pool() do not stop
 * async_pool() from running. Gate counts signals under a mutex and lets the test thread wait, with
 * a timeout, for jobs to reach a point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "task_pool.hpp"

namespace brivex_studio_lib::shell {
namespace {

using namespace std::chrono_literals;

// Waits for `count` signals, at most two seconds.
class Gate {
 public:
  void signal() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Returns false when 15 s pass before count signals arrive, so a stalled pool fails an
  // expectation instead of hanging.
  bool wait_for(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Each job waits for both to arrive; if the pool ran them one at a time, the first would time out
// and met would stay below 2.
TEST(TaskPool, JobsThatWaitForEachOtherRunSideBySide) {
  TaskPool pool(2);
  Gate arrived;
  Gate done;
  std::atomic<int> met{0};
  for (int i = 0; i < 2; ++i) {
    pool.spawn([&] {
      arrived.signal();
      if (arrived.wait_for(2)) ++met;
      done.signal();
    });
  }
  ASSERT_TRUE(done.wait_for(2));
  EXPECT_EQ(met.load(), 2);
}

TEST(TaskPool, OneThreadRunsJobsInOrder) {
  TaskPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  Gate done;
  for (int i = 0; i < 20; ++i) {
    pool.spawn([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      done.signal();
    });
  }
  ASSERT_TRUE(done.wait_for(20));
  std::lock_guard lock(mutex);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskPool, AJobThatThrowsLeavesThePoolWorking) {
  TaskPool pool(1);
  Gate done;
  pool.spawn([] { throw std::runtime_error("handler failed"); });
  // This job can only signal if the single worker survived the exception thrown by the job before
  // it.
  pool.spawn([&] { done.signal(); });
  EXPECT_TRUE(done.wait_for(1));
}

TEST(TaskPool, TheBlockingPoolDoesNotHoldUpTheAsyncPool) {
  Gate release;
  Gate blocked;
  Gate finished;
  Gate async_ran;
  // More blocked jobs than the async pool has threads.
  for (int i = 0; i < 16; ++i) {
    blocking_pool().spawn([&] {
      blocked.signal();
      release.wait_for(1);
      finished.signal();
    });
  }
  ASSERT_TRUE(blocked.wait_for(16));
  async_pool().spawn([&] { async_ran.signal(); });
  EXPECT_TRUE(async_ran.wait_for(1));
  release.signal();
  // The gates live on this stack: the jobs must be done with them first.
  EXPECT_TRUE(finished.wait_for(16));
}

}  // namespace
}  // namespace brivex_studio_lib::shell
