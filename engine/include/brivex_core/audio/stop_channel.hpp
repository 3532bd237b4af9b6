/*
 * Gives two threads a one-shot shutdown signal: make_stop_channel builds a sender and a receiver
 * that share a mutex, a condition variable and a liveness flag. When the sender is destroyed or
 * overwritten, it clears the flag and wakes every waiter, and wait_for_sender_gone blocks until it
 * sees that.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace brivex_core::audio {

namespace detail {
struct StopChannelShared {
  std::mutex mutex;
  std::condition_variable gone;
  bool sender_alive = true;
};
}  // namespace detail

// The sending end of a stop channel. Nothing is ever sent: dropping it is the signal.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopChannelShared> shared)
      : shared_(std::move(shared)) {}
  // A moved-from sender holds an empty pointer, so its destructor signals nothing.
  StopSender(StopSender&&) noexcept = default;
  // Assigning over a live sender first signals its old channel, so that receiver is released.
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      signal();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { signal(); }

 private:
  void signal() {
    if (!shared_) return;
    {
      // The flag is set under the mutex so a waiter cannot check it and then miss the notify.
      const std::scoped_lock lock(shared_->mutex);
      shared_->sender_alive = false;
    }
    shared_->gone.notify_all();
    // Dropping the pointer makes a second signal a no-op.
    shared_.reset();
  }

  std::shared_ptr<detail::StopChannelShared> shared_;
};

// The receiving end: waits until its sender has been dropped.
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopChannelShared> shared)
      : shared_(std::move(shared)) {}

  void wait_for_sender_gone() const {
    std::unique_lock lock(shared_->mutex);
    // Returns at once if the sender is already gone; the predicate also absorbs spurious wakeups.
    shared_->gone.wait(lock, [this] { return !shared_->sender_alive; });
  }

 private:
  std::shared_ptr<detail::StopChannelShared> shared_;
};

[[nodiscard]] inline std::pair<StopSender, StopReceiver> make_stop_channel() {
  auto shared = std::make_shared<detail::StopChannelShared>();
  return {StopSender(shared), StopReceiver(shared)};
}

}  // namespace brivex_core::audio
