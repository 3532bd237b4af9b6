#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "brivex_core/audio/frame.hpp"

namespace brivex_core::record::detail {

// The recorder's own slack between the broadcast and the disk: frames taken off the broadcast by
// one thread and written by another, so a writer held up by the disk costs no audio until this
// queue and the broadcast behind it are both full.
//
// It holds references to the captured frames, not copies, in slots allocated once: taking a
// frame in or out allocates nothing. Its size is counted in samples (the audio time it covers)
// and bounded by a fixed number of slots; an empty queue takes any frame, so a frame larger than
// the whole budget still goes through.
class FrameQueue {
 public:
  FrameQueue(std::uint64_t sample_budget, std::size_t slots);

  // Takes the frame when a slot is free and its samples fit the budget; false when the producer
  // must wait for the consumer.
  bool try_push(const audio::AudioFrame& frame);

  // Waits until the consumer has taken a frame, the queue is closed, `stop` is set (and wake()
  // called) or `timeout` passes.
  void wait_for_room(std::chrono::milliseconds timeout, const std::atomic<bool>& stop);

  struct Popped {
    enum class Kind : std::uint8_t { Frame, Empty, Closed };
    Kind kind = Kind::Empty;
    audio::AudioFrame frame;
  };

  // The oldest frame, waiting up to `timeout` for one. Closed once the queue is closed and
  // every frame in it has been taken.
  Popped pop_wait(std::chrono::milliseconds timeout);

  // No more frames go in; either side may close. Wakes both.
  void close();
  [[nodiscard]] bool is_closed() const;

  // Wakes a waiting producer so it looks at its stop flag.
  void wake();

  [[nodiscard]] std::uint64_t sample_budget() const { return sample_budget_; }
  [[nodiscard]] std::size_t slot_count() const { return slot_count_; }

 private:
  const std::uint64_t sample_budget_;
  const std::size_t slot_count_;
  std::unique_ptr<audio::AudioFrame[]> slots_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t head_ = 0;  // slot of the oldest frame
  std::size_t count_ = 0;
  std::uint64_t held_samples_ = 0;
  bool closed_ = false;
};

}  // namespace brivex_core::record::detail
