#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/task_pools.hpp"

namespace brivex_studio_lib::commands {

// Plain-thread pools for running the dispatcher without a window: a fixed set of workers for
// the async tasks and one thread per blocking job. The destructor finishes every queued task
// and joins every job, so nothing outlives the state the tasks use.
class ThreadTaskPools final : public TaskPools {
 public:
  explicit ThreadTaskPools(std::size_t workers = 2);
  ~ThreadTaskPools() override;
  ThreadTaskPools(const ThreadTaskPools&) = delete;
  ThreadTaskPools& operator=(const ThreadTaskPools&) = delete;

  void spawn(std::move_only_function<void()> task) override;
  void spawn_blocking(std::move_only_function<void()> job) override;

  // Waits until no task is queued or running and every blocking job has ended.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t blocking_running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_;
};

}  // namespace brivex_studio_lib::commands
