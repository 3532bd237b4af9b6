/*
 * Tests EncoderInput::prepare, which turns a frame and a gain into the samples handed to the MP3
 * encoder. When the gain is at or within a tiny tolerance of unity and every sample is finite and
 * within ±64, it returns a view of the caller's own data. Otherwise it multiplies each sample by
 * the gain into a scratch buffer it owns and reuses, then writes 0 for any non-finite result and
 * clamps finite ones to -64..64. Gains come from audio::AtomicGain, so the factors tested are the
 * ones callers pass.
 */
#include "brivex_core/stream/encoder_input.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "brivex_core/audio/gain.hpp"

namespace brivex_core::stream {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bit patterns instead of float values makes -0.0 against 0.0, and any last-bit rounding
// difference, count as a mismatch.
std::vector<std::uint32_t> bits_of(std::span<const float> samples) {
  std::vector<std::uint32_t> bits;
  for (const float value : samples) bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}

TEST(EncoderInput, CleanFrameAtUnityIsPassedOnUncopied) {
  // Beyond -1..1 on purpose: samples are not clamped, only kept within LAME's safe range.
  const std::vector<float> samples = {0.0F, -0.0F, 0.5F, -1.0000305F, 3.0F, -64.0F, 64.0F, 1e-30F};
  EncoderInput input;
  // 1 ± 5e-7 still count as unity: the returned view must point at the caller's vector, not at a
  // copy.
  for (const float gain : {1.0F, 1.0F + 5e-7F, 1.0F - 5e-7F}) {
    const auto prepared = input.prepare(samples, gain);
    EXPECT_EQ(prepared.data(), samples.data()) << gain;
    EXPECT_EQ(prepared.size(), samples.size());
  }
}

TEST(EncoderInput, GainIsAppliedBitForBit) {
  const std::vector<float> samples = {0.1F, -0.7F, 0.999F, -1.0000305F, 0.0F, 0.33333F};
  EncoderInput input;
  for (const float db : {-6.0F, 6.0F, -60.0F, 24.0F}) {
    audio::AtomicGain gain;
    gain.set_db(db);
    const auto prepared = input.prepare(samples, gain.get());
    std::vector<float> expected;
    // The expected value is one plain multiplication per sample, so any other rounding in prepare
    // shows up as a bit difference.
    for (const float value : samples) expected.push_back(value * gain.get());
    EXPECT_EQ(bits_of(prepared), bits_of(expected)) << db << " dB";
  }
}

TEST(EncoderInput, ValuesThatWouldAbortTheEncoderAreTamed) {
  struct Case {
    float sample;
    float gain;
    float expected;
  };
  audio::AtomicGain plus_400;
  plus_400.set_db(400.0F);
  audio::AtomicGain overflowing;
  overflowing.set_db(1000.0F);  // the gain itself is infinite
  const Case cases[] = {
      {kNaN, 1.0F, 0.0F},
      {kInf, 1.0F, 0.0F},
      {-kInf, 1.0F, 0.0F},
      {1e20F, 1.0F, 64.0F},
      {-1e20F, 1.0F, -64.0F},
      {64.5F, 1.0F, 64.0F},
      {1e5F, 1.0F, 64.0F},
      {kNaN, 0.5F, 0.0F},
      {1e38F, 10.0F, 0.0F},  // overflows to infinity in the multiplication
      {0.5F, plus_400.get(), 64.0F},
      {-0.5F, plus_400.get(), -64.0F},
      {0.0F, plus_400.get(), 0.0F},
      {0.5F, overflowing.get(), 0.0F},
      {0.0F, overflowing.get(), 0.0F},  // 0 x inf is NaN
  };
  EncoderInput input;
  for (const auto& c : cases) {
    // The sample under test sits between two ordinary ones, so each case also checks that taming
    // it leaves its neighbours finite.
    const std::vector<float> samples = {0.25F, c.sample, -0.25F};
    const auto prepared = input.prepare(samples, c.gain);
    ASSERT_EQ(prepared.size(), 3U);
    EXPECT_EQ(prepared[1], c.expected) << c.sample << " x " << c.gain;
    EXPECT_TRUE(std::isfinite(prepared[0]) && std::isfinite(prepared[2]));
  }
  // The neighbours of a bad value at unity keep their exact bits.
  const std::vector<float> mixed = {0.3F, kNaN, -0.7F};
  const auto prepared = input.prepare(mixed, 1.0F);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(prepared[0]), std::bit_cast<std::uint32_t>(0.3F));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(prepared[2]), std::bit_cast<std::uint32_t>(-0.7F));
}

TEST(EncoderInput, ScratchIsReusedOnceLargeEnough) {
  EncoderInput input;
  const std::vector<float> big(4096, 0.5F);
  const std::vector<float> small(480, 0.5F);
  // The first and largest frame sizes the scratch buffer. Every later frame, smaller or the same
  // size, must land at that same address, which means no reallocation happens after the first
  // call.
  const float* first = input.prepare(big, 0.5F).data();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(input.prepare(small, 0.5F).data(), first);
    EXPECT_EQ(input.prepare(big, 0.25F).data(), first);
  }
}

}  // namespace
}  // namespace brivex_core::stream
