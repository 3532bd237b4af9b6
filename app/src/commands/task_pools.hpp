#pragma once

#include <functional>

namespace brivex_studio_lib::commands {

// Where the asynchronous commands run. The window passes its own pools; the headless harness
// and the tests pass theirs. Both calls return at once; a pool that drops a job without running
// it must destroy it, so whatever the job owns is released and its caller can notice.
class TaskPools {
 public:
  virtual ~TaskPools() = default;
  // A short task of the async task pool; it must not wait for an engine thread.
  virtual void spawn(std::move_only_function<void()> task) = 0;
  // A job that may block for as long as it needs, such as joining an engine thread.
  virtual void spawn_blocking(std::move_only_function<void()> job) = 0;
};

}  // namespace brivex_studio_lib::commands
