#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "brivex_core/audio/frame.hpp"

namespace brivex_core::audio {

namespace detail {
struct BroadcastShared;
}

inline constexpr std::size_t kBroadcastCapacity = 512;

// What one poll of a receiver gives.
struct PollResult {
  enum class Kind : std::uint8_t { Frame, Empty, Lagged, Closed };
  Kind kind = Kind::Empty;
  AudioFrame frame;           // set for Frame
  std::uint64_t skipped = 0;  // set for Lagged: frames lost in this gap
};

class BroadcastReceiver;

// Wakes the receivers of one channel that wait in poll_wait, so a consumer's stop flag is seen
// at once however long its idle wait is.
class BroadcastWaker {
 public:
  void wake() const;

 private:
  friend class BroadcastReceiver;
  explicit BroadcastWaker(std::weak_ptr<detail::BroadcastShared> shared);
  // Weak, so a handle kept after its consumer ended does not keep the frames alive.
  std::weak_ptr<detail::BroadcastShared> shared_;
};

// The producing side. Copies share one channel; the channel closes when the last copy goes.
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other);
  BroadcastSender& operator=(const BroadcastSender& other);
  BroadcastSender(BroadcastSender&& other) noexcept;
  BroadcastSender& operator=(BroadcastSender&& other) noexcept;
  ~BroadcastSender();

  // Never blocks. Returns false, dropping the frame, when no receiver exists.
  bool send(AudioFrame frame) const;

  // A receiver that sees only frames sent from now on.
  [[nodiscard]] BroadcastReceiver subscribe() const;

  [[nodiscard]] std::size_t receiver_count() const;

 private:
  friend std::pair<BroadcastSender, BroadcastReceiver> make_broadcast();
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastShared> shared);
  void release();

  std::shared_ptr<detail::BroadcastShared> shared_;
};

// One consumer's read position. Move-only: each consumer owns exactly one.
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver();

  // Non-blocking: a frame, empty, lagged by n (reported once per gap) or closed.
  [[nodiscard]] PollResult poll();

  // Like poll, but waits up to `timeout` while the answer would be empty. A waiting consumer
  // sees the same outcomes in the same order as one that polls and sleeps, with fewer wake-ups.
  [[nodiscard]] PollResult poll_wait(std::chrono::microseconds timeout);

  // The same, but also returns empty as soon as `stop` is true and a waker has woken the channel.
  // Frames wake the consumer when they arrive, so the timeout only bounds an idle wait.
  [[nodiscard]] PollResult poll_wait(std::chrono::microseconds timeout,
                                     const std::atomic<bool>& stop);

  [[nodiscard]] BroadcastWaker waker() const;

  // Frames already lost to this receiver that its next poll will report as lagged; 0 while it
  // is within the channel's capacity. Lets a consumer that is not polling tell a loss as it grows.
  [[nodiscard]] std::uint64_t missed() const;

 private:
  friend class BroadcastSender;
  friend std::pair<BroadcastSender, BroadcastReceiver> make_broadcast();
  BroadcastReceiver(std::shared_ptr<detail::BroadcastShared> shared, std::uint64_t position);
  void release();

  std::shared_ptr<detail::BroadcastShared> shared_;
  std::uint64_t position_ = 0;
};

// A channel of kBroadcastCapacity frames with one sender and one receiver.
[[nodiscard]] std::pair<BroadcastSender, BroadcastReceiver> make_broadcast();

}  // namespace brivex_core::audio
