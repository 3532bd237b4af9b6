/*
 * Tests Mp3Encoder. create checks the bitrate against a fixed set and names any setup step that
 * LAME refuses. encode turns interleaved float samples into MP3 bytes, and may return none while
 * LAME waits for a whole frame. flush emits what remains and leaves the encoder usable. The last
 * test decodes the output and measures the tone to check the rate, the channel count and the
 * level.
 */
#include "brivex_core/stream/encoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mp3_probe.hpp"
#include "tone_feeder.hpp"

namespace brivex_core::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;
using brivex_test::SineSource;

void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST(Mp3Encoder, AcceptsExactlyTheSupportedBitrates) {
  for (const std::uint32_t kbps :
       {8U, 16U, 24U, 32U, 40U, 48U, 64U, 80U, 96U, 112U, 128U, 160U, 192U, 224U, 256U, 320U}) {
    // Every rate in the set must create at 48 kHz stereo; the error text is streamed so that a
    // failure shows why.
    auto encoder = Mp3Encoder::create(48000, 2, kbps);
    EXPECT_TRUE(encoder) << kbps << ": " << encoder.error();
  }
  // 56 and 144 exist in MPEG's own tables; 72 and 88 are multiples of 8 outside the set.
  for (const std::uint32_t kbps : {0U, 56U, 72U, 88U, 100U, 144U, 321U, 640U}) {
    auto encoder = Mp3Encoder::create(48000, 2, kbps);
    ASSERT_FALSE(encoder) << kbps;
    EXPECT_EQ(encoder.error(), "Unsupported bitrate: " + std::to_string(kbps) + " kbps");
  }
}

TEST(Mp3Encoder, SetupFailuresNameTheStepAndTheResult) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    const char* error;  // nullptr: created
  };
  const Case cases[] = {
      {0, 2, "Set sample rate: Generic"},
      {48000, 0, "Set channels: Generic"},
      {48000, 3, "Set channels: Generic"},
      // Only the low 8 bits of the channel count reach LAME: 258 is taken as 2.
      {48000, 258, nullptr},
      // Clamped to the largest signed value rather than wrapping to a negative rate.
      {std::numeric_limits<std::uint32_t>::max(), 2, nullptr},
      {44100, 1, nullptr},
  };
  for (const auto& c : cases) {
    // 128 kbps is in the accepted set, so any failure here comes from the sample-rate or channel
    // step named in the message.
    auto encoder = Mp3Encoder::create(c.rate, c.channels, 128);
    if (c.error == nullptr) {
      EXPECT_TRUE(encoder) << c.rate << "/" << c.channels << ": " << encoder.error();
    } else {
      ASSERT_FALSE(encoder) << c.rate << "/" << c.channels;
      EXPECT_EQ(encoder.error(), c.error);
    }
  }
}

TEST(Mp3Encoder, RepeatedFailedCreationReleasesItsHandle) {
  // Under the leak checker a handle kept by a failed creation shows up at exit.
  for (int i = 0; i < 50; ++i) {
    // 100 kbps fails at the bitrate check and rate 0 fails at the sample-rate step, so both
    // failure paths run fifty times each.
    EXPECT_FALSE(Mp3Encoder::create(48000, 2, 100));
    EXPECT_FALSE(Mp3Encoder::create(0, 2, 128));
  }
}

TEST(Mp3Encoder, EmptyAndTinyInputsAndAnEarlyFlush) {
  auto encoder = Mp3Encoder::create(48000, 2, 128);
  ASSERT_TRUE(encoder);
  // Flushing an encoder that was never fed must still succeed.
  auto flushed = encoder->flush();
  ASSERT_TRUE(flushed) << flushed.error();

  auto fresh = Mp3Encoder::create(48000, 2, 128);
  ASSERT_TRUE(fresh);
  auto empty = fresh->encode({});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // A few samples are held until LAME has a whole frame.
  const std::vector<float> few(10, 0.25F);
  ASSERT_TRUE(fresh->encode(few));
  auto second = fresh->encode(few);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());

  // The encoder stays usable after a flush.
  SineSource tone(1000, 0.5F, 48000);
  Bytes total;
  // Enough of the tone to cover several MP3 frames, so LAME must emit bytes before the flush; the
  // flush and the encode after it must both succeed.
  for (int i = 0; i < 20; ++i) append(total, *fresh->encode(tone.next(1152)));
  EXPECT_FALSE(total.empty());
  ASSERT_TRUE(fresh->flush());
  EXPECT_TRUE(fresh->encode(tone.next(1152)));
}

TEST(Mp3Encoder, OddStereoCountDropsTheLastValue) {
  // Two encoders with the same settings get the same tone. One also gets a lone extra value after
  // each block, and that value must be dropped without shifting later samples, so the two byte
  // streams match exactly.
  auto odd = Mp3Encoder::create(48000, 2, 128);
  auto even = Mp3Encoder::create(48000, 2, 128);
  ASSERT_TRUE(odd && even);
  SineSource tone(440, 0.5F, 48000);
  Bytes from_odd;
  Bytes from_even;
  for (int i = 0; i < 30; ++i) {
    std::vector<float> block = tone.next(700);
    std::vector<float> with_extra = block;
    with_extra.push_back(0.9F);
    append(from_odd, *odd->encode(with_extra));
    append(from_even, *even->encode(block));
  }
  append(from_odd, *odd->flush());
  append(from_even, *even->flush());
  EXPECT_FALSE(from_even.empty());
  EXPECT_EQ(from_odd, from_even);
}

TEST(Mp3Encoder, DecodesToTheToneAtTheInputRateAndChannels) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (const Case c : {Case{48000, 2}, Case{44100, 2}, Case{48000, 1}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s)");
    auto encoder = Mp3Encoder::create(c.rate, c.channels, 128);
    ASSERT_TRUE(encoder) << encoder.error();
    SineSource tone(1000, 0.5F, c.rate);
    Bytes mp3;
    for (std::uint32_t done = 0; done < 2 * c.rate; done += 1024) {
      std::vector<float> stereo = tone.next(1024);
      // Mono input keeps every other value of the interleaved stereo tone, which is one channel of
      // it.
      if (c.channels == 1) {
        std::vector<float> mono;
        for (std::size_t i = 0; i < stereo.size(); i += 2) mono.push_back(stereo[i]);
        stereo = std::move(mono);
      }
      auto bytes = encoder->encode(stereo);
      ASSERT_TRUE(bytes) << bytes.error();
      append(mp3, *bytes);
    }
    append(mp3, *encoder->flush());
    auto decoded = brivex_test::decode_mp3(mp3);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rate, c.rate);
    EXPECT_EQ(decoded->channels, c.channels);
    // The level must come out within 1 dB of the input, and a fraction_at_tone above 0.95 means
    // the decoded signal is almost entirely the 1 kHz tone.
    const auto measure = brivex_test::measure_tone(*decoded, 1000, 0.2);
    // A sine of amplitude 0.5 is 0.5/sqrt(2) RMS: -9.03 dBFS.
    EXPECT_NEAR(measure.rms_dbfs, -9.03, 1.0);
    EXPECT_GT(measure.fraction_at_tone, 0.95);
  }
}

}  // namespace
}  // namespace brivex_core::stream
