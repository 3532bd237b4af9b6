/*
 * Runs tasks for the test harness on a fixed set of worker threads that share one queue, and runs
 * each blocking job on a thread of its own. One mutex guards the queue, the running counters and
 * closing_. One condition variable wakes workers, wait_idle and shutdown on every change.
 * wait_idle returns only when the queue is empty and no task or blocking job is running.
 */
#include "commands/harness/thread_pools.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace brivex_studio_lib::commands {

namespace {

// Nothing may unwind out of a pool thread; the dispatcher answers its calls itself, so a
// failure that still escapes a task is only reported.
void run_caught(std::move_only_function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Task failed\n");
  }
}

}  // namespace

ThreadTaskPools::ThreadTaskPools(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadTaskPools::~ThreadTaskPools() {
  // Waits for outstanding work first, so closing_ only releases idle workers and no queued task is
  // abandoned.
  wait_idle();
  {
    const std::scoped_lock lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker.join();
  // Blocking threads are joined only here; each one has already counted itself done, because
  // wait_idle returned.
  for (auto& job : blocking_) job.join();
}

void ThreadTaskPools::spawn(std::move_only_function<void()> task) {
  {
    const std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void ThreadTaskPools::spawn_blocking(std::move_only_function<void()> job) {
  const std::scoped_lock lock(mutex_);
  ++blocking_running_;
  blocking_.emplace_back([this, job = std::move(job)]() mutable {
    run_caught(job);
    job = nullptr;  // whatever the job owns goes before it counts as done
    {
      const std::scoped_lock done(mutex_);
      --blocking_running_;
    }
    changed_.notify_all();
  });
}

void ThreadTaskPools::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && running_ == 0 && blocking_running_ == 0; });
}

void ThreadTaskPools::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    // The queue can be empty here only when closing_ is set, so a worker drains the queue before
    // it exits.
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    run_caught(task);
    // Destroying the task before running_ drops means whatever it captured, such as a responder,
    // is gone before wait_idle can return.
    task = nullptr;
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

}  // namespace brivex_studio_lib::commands
