/*
 * Tests AtomicGain's decibel setter against 10^(dB / 20), its unity starting value and the
 * tolerance of is_unity_gain.
 */
#include "brivex_core/audio/gain.hpp"

#include <gtest/gtest.h>

namespace brivex_core::audio {
namespace {

// Each dB value becomes 10^(dB / 20): -20 dB gives 0.1 and +6 dB about 1.99526.
TEST(AtomicGain, SetDbTable) {
  struct Case {
    float db;
    float linear;
    float tolerance;
  };
  const Case cases[] = {{0.0F, 1.0F, 0.0F},      {-6.0F, 0.50119F, 1e-5F}, {6.0F, 1.99526F, 1e-5F},
                        {-20.0F, 0.1F, 1e-7F},   {20.0F, 10.0F, 1e-5F}};
  for (const auto& c : cases) {
    AtomicGain gain;
    gain.set_db(c.db);
    EXPECT_NEAR(gain.get(), c.linear, c.tolerance) << c.db;
  }
  AtomicGain unity;
  unity.set_db(-3.0F);
  unity.set_db(0.0F);
  // Returning to 0 dB after another value must land exactly on unity, not merely near it, so the
  // raw bits are compared.
  EXPECT_EQ(unity.bits(), 0x3f800000U);
}

TEST(AtomicGain, StartsAtUnityAndUnityTestIsStrict) {
  AtomicGain gain;
  EXPECT_EQ(gain.bits(), 0x3f800000U);
  EXPECT_TRUE(is_unity_gain(1.0F));
  // is_unity_gain accepts a deviation of 5e-7 but not 2e-6.
  EXPECT_TRUE(is_unity_gain(1.0F + 5e-7F));
  EXPECT_FALSE(is_unity_gain(1.0F + 2e-6F));
  EXPECT_FALSE(is_unity_gain(0.5F));
}

}  // namespace
}  // namespace brivex_core::audio
