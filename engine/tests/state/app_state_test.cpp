/*
 * Checks the shared application state. Each optional slot starts empty behind its own lock, and a
 * fault while one lock is held poisons only that slot. The stream and record gains are two
 * separate shared objects, and a holder can keep one alive after the state is gone.
 */
#include "brivex_core/state/app_state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brivex_core::state {
namespace {

TEST(AppState, StartsEmptyWithTwoSeparateUnityGains) {
  AppState state;
  EXPECT_FALSE(state.capture.lock().value()->has_value());
  EXPECT_FALSE(state.recording.lock().value()->has_value());
  EXPECT_FALSE(state.stream.lock().value()->has_value());
  EXPECT_FALSE(state.stream_meter.lock().value()->has_value());
  EXPECT_FALSE(state.record_meter.lock().value()->has_value());
  // Both gains start from the same bit pattern; setting the stream gain below must leave the
  // record gain at 1.0, which shows the two pointers lead to different objects.
  EXPECT_EQ(state.stream_gain->bits(), 0x3f800000U);
  EXPECT_EQ(state.record_gain->bits(), 0x3f800000U);
  state.stream_gain->set_db(-6.0F);
  EXPECT_EQ(state.record_gain->get(), 1.0F);
}

TEST(AppState, EverySlotHasALockOfItsOwn) {
  AppState state;
  // Holding one slot never stops another from being taken, and a fault in one poisons only it.
  auto capture = state.capture.lock();
  ASSERT_TRUE(capture.has_value());
  EXPECT_TRUE(state.stream.lock().has_value());
  EXPECT_TRUE(state.recording.lock().has_value());
  try {
    auto stream = state.stream.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.stream.is_poisoned());
  EXPECT_FALSE(state.recording.is_poisoned());
  EXPECT_FALSE(state.stream_meter.is_poisoned());
}

TEST(AppState, AConsumerKeepsItsGainAliveBeyondTheState) {
  std::shared_ptr<audio::AtomicGain> kept;
  {
    AppState state;
    // Copying the shared_ptr makes the test a co-owner, so the gain outlives the state destroyed
    // at the closing brace; +20 dB is read back as a factor of 10.
    kept = state.record_gain;
    state.record_gain->set_db(20.0F);
  }
  EXPECT_FLOAT_EQ(kept->get(), 10.0F);
}

}  // namespace
}  // namespace brivex_core::state
