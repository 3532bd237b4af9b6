/*
 * Tests the audio broadcast channel through its sender and receivers. Frames reach every
 * subscriber in order as shared buffers. A receiver more than 512 frames behind gets one Lagged
 * result with its loss count and then the oldest frame still held. Closed comes only after held
 * frames drain once the last sender is gone. Other cases cover poll_wait's timed and woken waits
 * and one producer feeding four consumer threads.
 */
#include "brivex_core/audio/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brivex_core::audio {
namespace {

using Kind = PollResult::Kind;

// Both samples are the same value, so first_sample tells which send a polled frame came from.
AudioFrame frame_of(float value) {
  return AudioFrame{std::make_shared<const std::vector<float>>(std::vector<float>{value, value})};
}

// at() throws on an empty frame rather than reading past it.
float first_sample(const PollResult& result) { return result.frame.samples->at(0); }

TEST(Broadcast, SendWithoutReceiverFailsAndIsLost) {
  auto [sender, receiver] = make_broadcast();
  { auto dropped = std::move(receiver); }
  // With no receiver left the send reports false and the frame is kept for no one, so a later
  // subscriber starts empty.
  EXPECT_FALSE(sender.send(frame_of(1)));
  auto late = sender.subscribe();
  EXPECT_EQ(late.poll().kind, Kind::Empty);
  EXPECT_TRUE(sender.send(frame_of(2)));
  auto got = late.poll();
  ASSERT_EQ(got.kind, Kind::Frame);
  EXPECT_EQ(first_sample(got), 2.0F);
}

TEST(Broadcast, LateSubscriberSeesOnlyLaterFrames) {
  auto [sender, early] = make_broadcast();
  sender.send(frame_of(1));
  auto late = sender.subscribe();
  sender.send(frame_of(2));
  EXPECT_EQ(first_sample(early.poll()), 1.0F);
  EXPECT_EQ(first_sample(early.poll()), 2.0F);
  EXPECT_EQ(first_sample(late.poll()), 2.0F);
  EXPECT_EQ(late.poll().kind, Kind::Empty);
}

TEST(Broadcast, LaggedOncePerGapThenOldestHeld) {
  auto [sender, receiver] = make_broadcast();
  // The expectations below imply a capacity of 512; the 37 frames past it overwrite the 37 oldest.
  constexpr int kSent = 512 + 37;
  for (int i = 0; i < kSent; ++i) {
    // The loss shows before the receiver polls, and grows with every frame past the capacity.
    EXPECT_EQ(receiver.missed(), i <= 512 ? 0U : static_cast<std::uint64_t>(i - 512)) << i;
    sender.send(frame_of(static_cast<float>(i)));
  }
  EXPECT_EQ(receiver.missed(), 37U);
  // Lagged carries the skip count and resets missed; frames 37 through 548 then follow in order.
  auto lag = receiver.poll();
  ASSERT_EQ(lag.kind, Kind::Lagged);
  EXPECT_EQ(lag.skipped, 37U);
  EXPECT_EQ(receiver.missed(), 0U);
  for (int i = 37; i < kSent; ++i) {
    auto got = receiver.poll();
    ASSERT_EQ(got.kind, Kind::Frame) << i;
    EXPECT_EQ(first_sample(got), static_cast<float>(i));
  }
  EXPECT_EQ(receiver.poll().kind, Kind::Empty);
  // A second gap is reported again, with its own count.
  for (int i = 0; i < 600; ++i) sender.send(frame_of(0));
  auto second = receiver.poll();
  ASSERT_EQ(second.kind, Kind::Lagged);
  // 600 sends into an empty ring overflow it by 600 - 512 = 88.
  EXPECT_EQ(second.skipped, 88U);
}

TEST(Broadcast, ExactlyCapacityBehindIsNotLagged) {
  auto [sender, receiver] = make_broadcast();
  // Exactly 512 held frames fill the ring with no loss, so the first poll gives frame 0 rather
  // than Lagged.
  for (int i = 0; i < 512; ++i) sender.send(frame_of(static_cast<float>(i)));
  auto got = receiver.poll();
  ASSERT_EQ(got.kind, Kind::Frame);
  EXPECT_EQ(first_sample(got), 0.0F);
}

TEST(Broadcast, DrainsHeldFramesBeforeClosed) {
  auto [sender, receiver] = make_broadcast();
  // The copy is a second sender; the channel closes only when both are gone.
  auto copy = sender;
  sender.send(frame_of(1));
  copy.send(AudioFrame{std::make_shared<const std::vector<float>>()});
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.poll().kind, Kind::Frame);  // one sender remains: still open
  auto empty_frame = receiver.poll();
  ASSERT_EQ(empty_frame.kind, Kind::Frame);
  // An empty frame is an ordinary Frame, not a close marker.
  EXPECT_EQ(empty_frame.frame.size(), 0U);
  EXPECT_EQ(receiver.poll().kind, Kind::Empty);
  copy.send(frame_of(3));
  { auto gone = std::move(copy); }
  EXPECT_EQ(first_sample(receiver.poll()), 3.0F);
  // Closed repeats on every later poll.
  EXPECT_EQ(receiver.poll().kind, Kind::Closed);
  EXPECT_EQ(receiver.poll().kind, Kind::Closed);
}

TEST(Broadcast, FramesAreSharedNotCopied) {
  auto [sender, a] = make_broadcast();
  auto b = sender.subscribe();
  auto frame = frame_of(5);
  // Both receivers must see this same storage pointer, so the sent buffer is shared rather than
  // copied.
  const float* storage = frame.data();
  sender.send(frame);
  EXPECT_EQ(a.poll().frame.data(), storage);
  EXPECT_EQ(b.poll().frame.data(), storage);
}

TEST(Broadcast, PollWaitReturnsWhenFrameArrivesOrChannelCloses) {
  auto [sender, receiver] = make_broadcast();
  // With nothing sent, a 1 ms wait ends as Empty.
  EXPECT_EQ(receiver.poll_wait(std::chrono::milliseconds(1)).kind, Kind::Empty);
  std::thread producer([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.send(frame_of(7));
  });
  auto got = receiver.poll_wait(std::chrono::seconds(10));
  ASSERT_EQ(got.kind, Kind::Frame);
  EXPECT_EQ(first_sample(got), 7.0F);
  producer.join();
  // The producer thread owned the only sender, so after join the wait ends as Closed well before
  // 10 s.
  EXPECT_EQ(receiver.poll_wait(std::chrono::seconds(10)).kind, Kind::Closed);
}

TEST(Broadcast, OneProducerFourConsumersSeeEveryFrameInOrder) {
  auto [sender, first] = make_broadcast();
  std::vector<BroadcastReceiver> receivers;
  receivers.push_back(std::move(first));
  for (int i = 0; i < 3; ++i) receivers.push_back(sender.subscribe());
  constexpr int kFrames = 20000;
  std::atomic<int> failures{0};
  std::vector<std::thread> consumers;
  for (auto& receiver : receivers) {
    // Each consumer owns its receiver and expects sample value i for the i-th frame; a Lagged
    // result moves the expectation ahead by its count, and the final total must reach kFrames.
    consumers.emplace_back([&failures, r = std::move(receiver)]() mutable {
      float expected = 0;
      for (;;) {
        auto got = r.poll_wait(std::chrono::milliseconds(5));
        if (got.kind == Kind::Closed) break;
        if (got.kind == Kind::Lagged) expected += static_cast<float>(got.skipped);
        if (got.kind != Kind::Frame) continue;
        if (got.frame.samples->at(0) != expected) ++failures;
        ++expected;
      }
      if (expected != kFrames) ++failures;
    });
  }
  for (int i = 0; i < kFrames; ++i) sender.send(frame_of(static_cast<float>(i)));
  { auto gone = std::move(sender); }
  for (auto& t : consumers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Broadcast, WakerEndsAnIdleWaitOnceStopIsSet) {
  auto [sender, receiver] = make_broadcast();
  std::atomic<bool> stop{false};
  const auto waker = receiver.waker();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.store(true);
    // stop is stored before the wake, so the woken poll_wait sees it and returns instead of
    // waiting again.
    waker.wake();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto got = receiver.poll_wait(std::chrono::seconds(30), stop);
  const auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(got.kind, Kind::Empty);
  // Far under the 30 s limit, so the wake, not the time-out, ended the wait.
  EXPECT_LT(waited, std::chrono::seconds(5));
  // A frame already held is still delivered even with stop set.
  sender.send(frame_of(1));
  EXPECT_EQ(receiver.poll_wait(std::chrono::seconds(30), stop).kind, Kind::Frame);
}

}  // namespace
}  // namespace brivex_core::audio
