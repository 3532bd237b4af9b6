/*
 * A one-to-many audio frame channel over a fixed ring: each send writes the next slot in sequence,
 * and each receiver keeps its own read position. Senders and receivers share one BroadcastShared
 * under a single mutex, and its counts decide when a send is dropped and when receivers see
 * Closed. A receiver that falls more than the ring's size behind skips to the oldest frame still
 * held and is told how many it lost. make_broadcast creates the first pair; copying a sender adds
 * senders, and subscribe adds receivers.
 */
#include "brivex_core/audio/broadcast.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace brivex_core::audio {

namespace detail {

struct BroadcastShared {
  std::mutex mutex;
  std::condition_variable arrived;
  std::array<AudioFrame, kBroadcastCapacity> ring;
  // Only ever grows; a frame lives in slot sequence % kBroadcastCapacity until overwritten.
  std::uint64_t next_sequence = 0;  // sequence number the next send gets
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::size_t waiting = 0;  // receivers blocked in poll_wait
};

}  // namespace detail

namespace {

using detail::BroadcastShared;

// Sequence number of the oldest frame still in the ring. Caller holds shared.mutex.
std::uint64_t oldest_held(const BroadcastShared& shared) {
  const std::uint64_t head = shared.next_sequence;
  // With a capacity of 8 and head 10, sequences 2 through 9 are still held.
  return head > kBroadcastCapacity ? head - kBroadcastCapacity : 0;
}

// Caller holds shared.mutex.
PollResult take_next(BroadcastShared& shared, std::uint64_t& position) {
  const std::uint64_t head = shared.next_sequence;
  const std::uint64_t oldest = oldest_held(shared);
  // A lagging receiver jumps to the oldest held frame and gets the count it lost; position 0 with
  // oldest 2 reports 2 skipped, and the next poll returns frame 2.
  if (position < oldest) {
    PollResult lagged{.kind = PollResult::Kind::Lagged, .frame = {}, .skipped = oldest - position};
    position = oldest;
    return lagged;
  }
  if (position < head) {
    // The frame is returned by value, so the slot can be overwritten after the lock is released.
    PollResult got{.kind = PollResult::Kind::Frame,
                   .frame = shared.ring[position % kBroadcastCapacity],
                   .skipped = 0};
    ++position;
    return got;
  }
  // Closed only once every buffered frame is read; while a sender remains the default result is
  // returned, which poll_wait treats as Empty.
  if (shared.senders == 0) return PollResult{.kind = PollResult::Kind::Closed, .frame = {}, .skipped = 0};
  return PollResult{};
}

}  // namespace

// Does not count itself; make_broadcast sets the first count, and the copy constructor adds the
// others.
BroadcastSender::BroadcastSender(std::shared_ptr<BroadcastShared> shared)
    : shared_(std::move(shared)) {}

BroadcastSender::BroadcastSender(const BroadcastSender& other) : shared_(other.shared_) {
  if (shared_) {
    const std::scoped_lock lock(shared_->mutex);
    ++shared_->senders;
  }
}

// The copy registers one more sender, and the move assignment then releases the one this object
// held.
BroadcastSender& BroadcastSender::operator=(const BroadcastSender& other) {
  if (this != &other) {
    BroadcastSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// A move leaves the count unchanged: the moved-from sender holds nothing, so its release does
// nothing.
BroadcastSender::BroadcastSender(BroadcastSender&& other) noexcept
    : shared_(std::move(other.shared_)) {}

BroadcastSender& BroadcastSender::operator=(BroadcastSender&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

BroadcastSender::~BroadcastSender() { release(); }

// The last sender to go wakes every waiter so it can see Closed; the notify comes after the lock
// is released.
void BroadcastSender::release() {
  if (!shared_) return;
  bool closed = false;
  {
    const std::scoped_lock lock(shared_->mutex);
    closed = --shared_->senders == 0;
  }
  if (closed) shared_->arrived.notify_all();
  shared_.reset();
}

bool BroadcastSender::send(AudioFrame frame) const {
  AudioFrame overwritten;
  bool wake = false;
  {
    const std::scoped_lock lock(shared_->mutex);
    // With no receivers the frame is dropped and false is returned.
    if (shared_->receivers == 0) return false;
    // Once the ring is full this replaces the oldest frame.
    AudioFrame& slot = shared_->ring[shared_->next_sequence % kBroadcastCapacity];
    overwritten = std::exchange(slot, std::move(frame));
    ++shared_->next_sequence;
    // Waiters are notified only when some receiver is blocked.
    wake = shared_->waiting > 0;
  }
  if (wake) shared_->arrived.notify_all();
  // `overwritten` frees its samples here, outside the lock, if it held the last reference.
  return true;
}

// The new receiver starts at next_sequence, so it sees only frames sent after it subscribed.
BroadcastReceiver BroadcastSender::subscribe() const {
  const std::scoped_lock lock(shared_->mutex);
  ++shared_->receivers;
  return BroadcastReceiver(shared_, shared_->next_sequence);
}

std::size_t BroadcastSender::receiver_count() const {
  const std::scoped_lock lock(shared_->mutex);
  return shared_->receivers;
}

BroadcastReceiver::BroadcastReceiver(std::shared_ptr<BroadcastShared> shared,
                                     std::uint64_t position)
    : shared_(std::move(shared)), position_(position) {}

BroadcastReceiver::BroadcastReceiver(BroadcastReceiver&& other) noexcept
    : shared_(std::move(other.shared_)), position_(other.position_) {}

BroadcastReceiver& BroadcastReceiver::operator=(BroadcastReceiver&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    position_ = other.position_;
  }
  return *this;
}

BroadcastReceiver::~BroadcastReceiver() { release(); }

// Only the count drops; no waiter is woken.
void BroadcastReceiver::release() {
  if (!shared_) return;
  {
    const std::scoped_lock lock(shared_->mutex);
    --shared_->receivers;
  }
  shared_.reset();
}

PollResult BroadcastReceiver::poll() {
  const std::scoped_lock lock(shared_->mutex);
  return take_next(*shared_, position_);
}

PollResult BroadcastReceiver::poll_wait(std::chrono::microseconds timeout) {
  // A flag that is never set, for waits that only the timeout, a frame or the last sender can end.
  static const std::atomic<bool> never{false};
  return poll_wait(timeout, never);
}

PollResult BroadcastReceiver::poll_wait(std::chrono::microseconds timeout,
                                        const std::atomic<bool>& stop) {
  std::unique_lock lock(shared_->mutex);
  PollResult result = take_next(*shared_, position_);
  // Returns at once with a frame, a lag or a close, or when stop is already set.
  if (result.kind != PollResult::Kind::Empty || stop.load()) return result;
  ++shared_->waiting;
  // Wakes for a new frame, the loss of every sender or a stop, rechecking after spurious wake-ups;
  // after a timeout the second take_next may still be Empty.
  shared_->arrived.wait_for(lock, timeout, [&] {
    return shared_->next_sequence > position_ || shared_->senders == 0 || stop.load();
  });
  --shared_->waiting;
  return take_next(*shared_, position_);
}

// Holds a weak pointer, so a waker does not keep the channel alive.
BroadcastWaker BroadcastReceiver::waker() const { return BroadcastWaker(shared_); }

// Counts frames overwritten before this receiver read them, without moving its position as poll
// does.
std::uint64_t BroadcastReceiver::missed() const {
  const std::scoped_lock lock(shared_->mutex);
  const std::uint64_t oldest = oldest_held(*shared_);
  return position_ < oldest ? oldest - position_ : 0;
}

BroadcastWaker::BroadcastWaker(std::weak_ptr<BroadcastShared> shared)
    : shared_(std::move(shared)) {}

void BroadcastWaker::wake() const {
  const auto shared = shared_.lock();
  if (!shared) return;
  // Taking the lock orders the caller's stop store before any waiter's predicate check, so the
  // notification cannot fall between a check and the wait.
  { const std::scoped_lock lock(shared->mutex); }
  shared->arrived.notify_all();
}

// Both counts start at one for the returned pair, and the receiver reads from sequence 0.
std::pair<BroadcastSender, BroadcastReceiver> make_broadcast() {
  auto shared = std::make_shared<BroadcastShared>();
  shared->senders = 1;
  shared->receivers = 1;
  return {BroadcastSender(shared), BroadcastReceiver(shared, 0)};
}

}  // namespace brivex_core::audio
