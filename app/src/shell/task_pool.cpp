#include "task_pool.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

namespace brivex_studio_lib::shell {

namespace {

constexpr std::size_t kMinAsyncThreads = 2;
// Each blocking job may hold a thread for as long as an engine thread takes to stop.
constexpr std::size_t kMaxBlockingThreads = 64;

}  // namespace

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::spawn(std::move_only_function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && workers_.size() < max_threads_) {
    workers_.emplace_back([this] { work(); });
  } else {
    ready_.notify_one();
  }
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fputs("task failed\n", stderr);
    }
    job = nullptr;
    lock.lock();
  }
}

// Never destroyed: worker threads may still wait on them while the process exits.
TaskPool& async_pool() {
  static auto* pool =
      new TaskPool(std::max<std::size_t>(kMinAsyncThreads, std::thread::hardware_concurrency()));
  return *pool;
}

TaskPool& blocking_pool() {
  static auto* pool = new TaskPool(kMaxBlockingThreads);
  return *pool;
}

}  // namespace brivex_studio_lib::shell
