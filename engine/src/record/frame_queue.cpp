/*
 * A bounded ring of frames guarded by one mutex, with a single condition variable that is notified
 * after the lock is released on every push, pop, close and wake; producers call try_push and
 * wait_for_room, and the consumer calls pop_wait.
 */
#include "frame_queue.hpp"

#include <algorithm>
#include <utility>

namespace brivex_core::record::detail {

FrameQueue::FrameQueue(std::uint64_t sample_budget, std::size_t slots)
    : sample_budget_(sample_budget),
      slot_count_(std::max<std::size_t>(slots, 1)),
      slots_(std::make_unique<audio::AudioFrame[]>(slot_count_)) {}

bool FrameQueue::try_push(const audio::AudioFrame& frame) {
  {
    const std::scoped_lock lock(mutex_);
    if (closed_) return true;  // nobody will take it: it is dropped like any frame after the end
    const std::uint64_t samples = frame.size();
    if (count_ == slot_count_) return false;
    if (count_ != 0 && held_samples_ + samples > sample_budget_) return false;
    // Slots are used in ring order: with 4 slots, head 3 and 2 frames held, the new frame goes to
    // slot (3+2)%4 = 1.
    slots_[(head_ + count_) % slot_count_] = frame;
    ++count_;
    held_samples_ += samples;
  }
  changed_.notify_all();
  return true;
}

void FrameQueue::wait_for_room(std::chrono::milliseconds timeout, const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  // Room is judged against the count at entry, so only a pop made after this call ends the wait
  // early.
  const std::size_t count_before = count_;
  changed_.wait_for(lock, timeout, [&] { return count_ < count_before || closed_ || stop.load(); });
}

FrameQueue::Popped FrameQueue::pop_wait(std::chrono::milliseconds timeout) {
  Popped popped;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return count_ != 0 || closed_; });
    if (count_ == 0) {
      popped.kind = closed_ ? Popped::Kind::Closed : Popped::Kind::Empty;
      return popped;
    }
    popped.kind = Popped::Kind::Frame;
    // Exchanging in an empty frame releases the slot's reference to the captured audio at once,
    // rather than when the slot is next reused.
    popped.frame = std::exchange(slots_[head_], audio::AudioFrame{});
    head_ = (head_ + 1) % slot_count_;
    --count_;
    held_samples_ -= popped.frame.size();
  }
  changed_.notify_all();
  return popped;
}

void FrameQueue::close() {
  {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool FrameQueue::is_closed() const {
  const std::scoped_lock lock(mutex_);
  return closed_;
}

void FrameQueue::wake() {
  // Taking the lock orders the caller's stop store before any waiter's predicate check.
  { const std::scoped_lock lock(mutex_); }
  changed_.notify_all();
}

}  // namespace brivex_core::record::detail
