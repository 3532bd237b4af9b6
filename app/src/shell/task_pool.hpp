#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brivex_studio_lib::shell {

// A pool of worker threads that starts its threads on demand, up to `max_threads`, and keeps
// them until the pool is destroyed (the shell's own two pools never are). Jobs start in the order
// submitted. Exceptions leaving a job are caught on the worker and reported on standard error.
class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads);
  // Runs the jobs still queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::move_only_function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The async task pool (one thread per core, at least two), for async commands.
TaskPool& async_pool();
// The pool for jobs that block, such as joining an engine thread; they never hold up the async
// pool.
TaskPool& blocking_pool();

}  // namespace brivex_studio_lib::shell
