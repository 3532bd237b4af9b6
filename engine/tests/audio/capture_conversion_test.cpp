/*
 * Tests the capture path from raw ALSA sample blocks to stereo float frames: per-format conversion
 * to float, the signal threshold, picking or mixing the left/right channel pair, and the
 * CaptureSink that chains these steps. The sink publishes each block on a broadcast channel and
 * sets a shared signal flag. Further cases check how plan_capture derives channel count, rate and
 * buffer frames from device defaults and user choices. The last case checks that stream errors are
 * all logged while only the first is kept.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "brivex_core/audio/capture.hpp"
#include "capture_internal.hpp"
#include "sample_conversion.hpp"

namespace brivex_core::audio {
namespace {

using alsa::InputBlock;
using alsa::SampleFormat;

// Converts a single sample through convert_to_float, using a one-element block and a one-element
// output span, so each table row checks one value on its own.
template <typename Sample>
float convert_one(Sample sample, SampleFormat format) {
  // Starting from NaN means a conversion that never writes the output fails the bit comparison
  // instead of matching by chance.
  float out = std::numeric_limits<float>::quiet_NaN();
  convert_to_float(InputBlock{.data = &sample, .sample_count = 1, .format = format},
                   std::span<float>(&out, 1));
  return out;
}

// Each integer format has its own scale. i16 divides by 32767 and u16 maps 0..65535 onto -1..1 as
// x / 65535 * 2 - 1. The i32 rows, where 2^30 gives exactly 0.5, imply a power-of-two scale. f32
// passes through unscaled, even outside -1..1.
TEST(SampleConversion, IntegerFormatsUseTheirOwnScale) {
  struct Case {
    const char* what;
    float got;
    float want;
  };
  const Case cases[] = {
      {"i16 -32768", convert_one<std::int16_t>(-32768, SampleFormat::I16), -32768.0F / 32767.0F},
      {"i16 32767", convert_one<std::int16_t>(32767, SampleFormat::I16), 1.0F},
      {"i16 0", convert_one<std::int16_t>(0, SampleFormat::I16), 0.0F},
      {"i16 16384", convert_one<std::int16_t>(16384, SampleFormat::I16), 16384.0F / 32767.0F},
      {"u16 0", convert_one<std::uint16_t>(0, SampleFormat::U16), -1.0F},
      {"u16 65535", convert_one<std::uint16_t>(65535, SampleFormat::U16), 1.0F},
      {"u16 32768", convert_one<std::uint16_t>(32768, SampleFormat::U16),
       (32768.0F / 65535.0F) * 2.0F - 1.0F},
      {"i32 max", convert_one<std::int32_t>(2147483647, SampleFormat::I32), 1.0F},
      {"i32 min", convert_one<std::int32_t>(-2147483647 - 1, SampleFormat::I32), -1.0F},
      {"i32 2^30", convert_one<std::int32_t>(1 << 30, SampleFormat::I32), 0.5F},
      {"f32 1.5", convert_one<float>(1.5F, SampleFormat::F32), 1.5F},
      {"f32 -3", convert_one<float>(-3.0F, SampleFormat::F32), -3.0F},
  };
  for (const auto& c : cases) {
    // Comparing bit patterns rather than float values makes the check exact, and it also tells
    // -0.0 from 0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.got), std::bit_cast<std::uint32_t>(c.want)) << c.what;
  }
  // Because i16 divides by 32767, the most negative sample lands just below -1: -32768 / 32767 ≈
  // -1.0000305.
  EXPECT_NEAR(convert_one<std::int16_t>(-32768, SampleFormat::I16), -1.0000305F, 1e-7F);
  // u16 has no exact midpoint. 32768 maps to 32768 / 65535 * 2 - 1 ≈ 0.0000153, slightly above
  // zero, which is why a silent u16 source later counts as signal.
  EXPECT_NEAR(convert_one<std::uint16_t>(32768, SampleFormat::U16), 0.0000153F, 1e-7F);
}

// NaN never compares equal to itself, so only a bit comparison can show that infinity, negative
// zero and NaN all survive the F32 path unchanged.
TEST(SampleConversion, FloatsAreCopiedBitForBitIncludingNonFinite) {
  const std::vector<float> in{std::numeric_limits<float>::infinity(), -0.0F, 12345.0F,
                              std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> out(in.size());
  convert_to_float(
      InputBlock{.data = in.data(), .sample_count = in.size(), .format = SampleFormat::F32}, out);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(in[i])) << i;
  }
}

// is_convertible accepts exactly these four formats. Every other format listed, including the
// 8-bit, 64-bit and unsigned 32-bit ones, is refused.
TEST(SampleConversion, OnlyTheFourCaptureFormatsAreAccepted) {
  for (auto format : {SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::U16}) {
    EXPECT_TRUE(is_convertible(format)) << alsa::short_name(format);
  }
  for (auto format : {SampleFormat::I8, SampleFormat::U8, SampleFormat::U32, SampleFormat::I64,
                      SampleFormat::U64, SampleFormat::F64}) {
    EXPECT_FALSE(is_convertible(format)) << alsa::short_name(format);
  }
}

// has_signal needs a magnitude strictly greater than kSignalThreshold. A sample exactly at the
// threshold, of either sign, does not count, and an empty block has no signal.
TEST(SignalThreshold, IsStrictlyAboveOneMillionth) {
  // Built from raw bits so the constant is pinned to one exact float rather than to whatever a
  // decimal literal would round to.
  const float threshold = std::bit_cast<float>(std::uint32_t{0x358637bdU});
  EXPECT_EQ(kSignalThreshold, threshold);
  EXPECT_FALSE(has_signal(std::vector<float>{0.0F, threshold, -threshold}));
  // nextafter toward 1.0 gives the smallest float above the threshold, which is the first value
  // that must count.
  EXPECT_TRUE(has_signal(std::vector<float>{0.0F, std::nextafter(threshold, 1.0F)}));
  EXPECT_TRUE(has_signal(std::vector<float>{-std::nextafter(threshold, 1.0F)}));
  EXPECT_FALSE(has_signal(std::vector<float>{}));
}

TEST(ExtractPair, PicksMixesAndPadsChannels) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::size_t channels;
    std::size_t left;
    std::size_t right;
    bool mono;
    std::vector<float> want;
  };
  // Two frames of four channels; channel k of frame f holds 10 * f + k, so each output value shows
  // which channel was read.
  const std::vector<float> quad{0, 1, 2, 3, 10, 11, 12, 13};
  const Case cases[] = {
      {"stereo passthrough", {1, 2, 3, 4}, 2, 0, 1, false, {1, 2, 3, 4}},
      {"swapped", {1, 2, 3, 4}, 2, 1, 0, false, {2, 1, 4, 3}},
      {"pair 3,1 of four", quad, 4, 3, 1, false, {3, 1, 13, 11}},
      {"one channel feeds both", {0.25F, -0.5F}, 1, 0, 0, false, {0.25F, 0.25F, -0.5F, -0.5F}},
      {"mono cancels", {0.5F, -0.5F}, 2, 0, 1, true, {0.0F, 0.0F}},
      {"mono average", {1.0F, 0.5F}, 2, 0, 1, true, {0.75F, 0.75F}},
      {"trailing partial frame dropped", {1, 2, 3, 4, 5}, 2, 0, 1, false, {1, 2, 3, 4}},
      {"block shorter than a frame", {1}, 2, 0, 1, false, {}},
      {"no channels", {1, 2}, 0, 0, 1, false, {}},
      {"empty block", {}, 2, 0, 1, false, {}},
      // Only the last frame's index can run past the block: it reads 0.0.
      {"index past the block", {1, 2, 3}, 3, 0, 4, false, {1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_pair(c.samples, c.channels, c.left, c.right, c.mono), c.want) << c.what;
  }
}

// Connects a CaptureSink to a fresh broadcast channel. It keeps the receiver, to read what the
// sink sends, and the shared flag the sink sets when it sees signal.
struct SinkRig {
  // Delegates so the pair returned by make_broadcast can be split into the sender and receiver
  // members.
  SinkRig(std::size_t channels, std::size_t left, std::size_t right, bool mono)
      : SinkRig(make_broadcast(), channels, left, right, mono) {}
  SinkRig(std::pair<BroadcastSender, BroadcastReceiver> channel, std::size_t channels,
          std::size_t left, std::size_t right, bool mono)
      : sender(std::move(channel.first)),
        receiver(std::move(channel.second)),
        signal_seen(std::make_shared<std::atomic<bool>>(false)),
        sink(sender, signal_seen, channels, left, right, mono) {}

  // Feeds one block of the given sample type straight into the sink's input callback.
  template <typename Sample>
  void feed(const std::vector<Sample>& samples, SampleFormat format) {
    sink.on_input_data(
        InputBlock{.data = samples.data(), .sample_count = samples.size(), .format = format});
  }

  // Takes the next published frame and records a failure if none is waiting. A frame without a
  // sample buffer reads as an empty vector, so callers can still compare sizes.
  std::vector<float> next_frame() {
    auto got = receiver.poll();
    EXPECT_EQ(got.kind, PollResult::Kind::Frame);
    return got.frame.samples ? *got.frame.samples : std::vector<float>{};
  }

  BroadcastSender sender;
  BroadcastReceiver receiver;
  std::shared_ptr<std::atomic<bool>> signal_seen;
  // Declared after sender and signal_seen because members are initialised in declaration order and
  // the sink's constructor takes both. Moving it above them would hand the sink unconstructed
  // objects.
  CaptureSink sink;
};

// With four channels and pair (3, 1), frame [0, 32767, 0, -32768] gives left = channel 3 = -32768
// and right = channel 1 = 32767. Frame [0, 0, 0, 16384] gives 16384 and 0, each scaled by 32767.
TEST(CaptureSink, SendsTheConvertedStereoPairOfEveryBlock) {
  SinkRig rig(4, 3, 1, false);
  rig.feed(std::vector<std::int16_t>{0, 32767, 0, -32768, 0, 0, 0, 16384}, SampleFormat::I16);
  const auto frame = rig.next_frame();
  ASSERT_EQ(frame.size(), 4U);
  EXPECT_EQ(frame[0], -32768.0F / 32767.0F);
  EXPECT_EQ(frame[1], 1.0F);
  EXPECT_EQ(frame[2], 16384.0F / 32767.0F);
  EXPECT_EQ(frame[3], 0.0F);
  EXPECT_TRUE(rig.signal_seen->load());
}

// Three samples over four channels hold no whole frame. The sink still publishes a frame, an empty
// one, and leaves the flag clear.
TEST(CaptureSink, ShortBlockStillSendsAnEmptyFrame) {
  SinkRig rig(4, 0, 1, false);
  rig.feed(std::vector<float>{0.5F, 0.5F, 0.5F}, SampleFormat::F32);
  EXPECT_TRUE(rig.next_frame().empty());
  EXPECT_FALSE(rig.signal_seen->load());
}

// The flag follows the extracted stereo pair after any mono mix, not the raw block. Loud
// unselected channels or a cancelling mix therefore leave it unset.
TEST(CaptureSink, SignalIsJudgedOnTheStereoResultOnly) {
  struct Case {
    const char* what;
    std::vector<float> block;
    std::size_t channels;
    std::size_t left;
    std::size_t right;
    bool mono;
    bool seen;
  };
  const float threshold = kSignalThreshold;
  const Case cases[] = {
      {"unselected channel loud", {0, 0, 0.9F, 0, 0, 0.9F}, 3, 0, 1, false, false},
      {"mono mix cancels", {0.5F, -0.5F}, 2, 0, 1, true, false},
      {"exactly the threshold", {threshold, -threshold}, 2, 0, 1, false, false},
      {"just above", {0, std::nextafter(threshold, 1.0F)}, 2, 0, 1, false, true},
      {"selected channel", {0, 0, 0.1F}, 3, 2, 2, false, true},
  };
  for (const auto& c : cases) {
    SinkRig rig(c.channels, c.left, c.right, c.mono);
    rig.feed(c.block, SampleFormat::F32);
    EXPECT_EQ(rig.signal_seen->load(), c.seen) << c.what;
  }
}

// A u16 block at 32768 converts to about 0.0000153 per sample, above the threshold, so even a
// silent unsigned source sets the flag.
TEST(CaptureSink, SilentUnsigned16BitSourceCountsAsSignal) {
  SinkRig rig(2, 0, 1, false);
  rig.feed(std::vector<std::uint16_t>{32768, 32768}, SampleFormat::U16);
  EXPECT_TRUE(rig.signal_seen->load());
}

// The flag is sticky: a later silent block does not clear it.
TEST(CaptureSink, FlagStaysSetAndFramesAreLostWithoutReceivers) {
  SinkRig rig(2, 0, 1, false);
  rig.feed(std::vector<float>{0.5F, 0.5F}, SampleFormat::F32);
  rig.feed(std::vector<float>{0.0F, 0.0F}, SampleFormat::F32);
  EXPECT_TRUE(rig.signal_seen->load());
  EXPECT_EQ(rig.next_frame(), (std::vector<float>{0.5F, 0.5F}));
  EXPECT_EQ(rig.next_frame(), (std::vector<float>{0.0F, 0.0F}));
  { auto gone = std::move(rig.receiver); }
  rig.feed(std::vector<float>{0.1F, 0.1F}, SampleFormat::F32);  // no receiver: dropped quietly
  auto late = rig.sender.subscribe();
  // A receiver subscribed afterwards starts empty, so the block sent while there were no receivers
  // was not kept for later subscribers.
  EXPECT_EQ(late.poll().kind, PollResult::Kind::Empty);
}

// The expected plans read as channels to open, rate, optional buffer frames, then left and right
// indices. Channels are the larger chosen index plus one: pair (3, 1) opens 4, and (65535, 0)
// opens 65536 without wrapping. With no pair, a stereo device uses (0, 1), while a one- or
// zero-channel device opens one channel read as (0, 0). Buffer frames are rate * ms / 1000 with a
// floor of 64, so 44100 * 1 / 1000 = 44 becomes 64. A buffer of 0 ms leaves the size unset. The
// expected 1.6e16 shows the product is not cut to 32 bits.
TEST(CapturePlan, ChannelsRateBufferAndSourcesFromDefaultsAndChoices) {
  using alsa::InputConfig;
  using alsa::SampleFormat;
  const InputConfig stereo{.format = SampleFormat::F32, .sample_rate = 48000, .channels = 2};
  const InputConfig mono{.format = SampleFormat::I16, .sample_rate = 44100, .channels = 1};
  const InputConfig none{.format = SampleFormat::F32, .sample_rate = 48000, .channels = 0};
  struct Case {
    const char* what;
    InputConfig defaults;
    std::optional<ChannelPair> pair;
    std::optional<std::uint32_t> rate;
    std::uint32_t buffer_ms;
    CapturePlan want;
  };
  const Case cases[] = {
      {"defaults", stereo, std::nullopt, std::nullopt, 0, {2, 48000, std::nullopt, 0, 1}},
      {"pair 3,1 opens four channels",
       stereo,
       ChannelPair{3, 1},
       std::nullopt,
       0,
       {4, 48000, std::nullopt, 3, 1}},
      {"one-channel device feeds both sides",
       mono,
       std::nullopt,
       std::nullopt,
       0,
       {1, 44100, std::nullopt, 0, 0}},
      {"pair asks for what it names, whatever the device has",
       mono,
       ChannelPair{0, 5},
       std::nullopt,
       0,
       {6, 44100, std::nullopt, 0, 5}},
      {"no default channels is raised to one",
       none,
       std::nullopt,
       std::nullopt,
       0,
       {1, 48000, std::nullopt, 0, 0}},
      {"largest pair does not wrap",
       stereo,
       ChannelPair{65535, 0},
       std::nullopt,
       0,
       {65536, 48000, std::nullopt, 65535, 0}},
      {"100 ms at 48 kHz", stereo, std::nullopt, std::nullopt, 100, {2, 48000, 4800, 0, 1}},
      {"1 ms at 44.1 kHz is raised to 64 frames",
       stereo,
       std::nullopt,
       44100,
       1,
       {2, 44100, 64, 0, 1}},
      {"rate is taken as given", stereo, std::nullopt, 96000, 10, {2, 96000, 960, 0, 1}},
      {"no overflow in the product",
       stereo,
       std::nullopt,
       4000000000U,
       4000000000U,
       {2, 4000000000U, std::uint64_t{16000000000000000}, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_capture(c.defaults, c.pair, c.rate, c.buffer_ms), c.want) << c.what;
  }
}

// on_stream_error writes every message to stderr with a fixed prefix but stores only the first in
// the slot, so a later failure cannot replace the original cause.
TEST(StreamError, EveryErrorIsLoggedButOnlyTheFirstIsKept) {
  CaptureErrorSlot slot;
  testing::internal::CaptureStderr();
  on_stream_error(slot, "first failure");
  on_stream_error(slot, "second failure");
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "Audio stream error: first failure\nAudio stream error: second failure\n");
  auto kept = slot.lock();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(**kept, std::optional<std::string>("first failure"));
}

}  // namespace
}  // namespace brivex_core::audio
