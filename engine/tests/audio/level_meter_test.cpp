/*
 * Tests level metering: level_to_db's floor, the SharedLevels table and its JSON, and
 * LevelMeterState's per-channel peak hold and RMS over interleaved frames. It also tests the
 * threaded meter from start_level_meter, which reads frames from a broadcast receiver and applies
 * a shared AtomicGain. That thread stops on request or when the broadcast closes, and it skips
 * frames it fell behind on. Threaded checks poll with eventually, since the meter updates
 * asynchronously.
 */
#include "brivex_core/audio/level_meter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace brivex_core::audio {
namespace {

// Wraps samples in the shared, immutable buffer an AudioFrame carries.
AudioFrame frame_of(std::vector<float> samples) {
  return AudioFrame{std::make_shared<const std::vector<float>>(std::move(samples))};
}

// Waits until `done` holds, for at most 15 s (a busy machine runs the meter thread late).
template <typename Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// level_to_db is 20 * log10 of the level, clamped below at -96 dB. Zero, negatives, NaN and 1e-6
// (which would be -120) all read -96, while levels above 1, and even infinity, pass through
// unclamped.
TEST(LevelDb, FloorAtMinus96AndNoCeiling) {
  struct Case {
    float linear;
    float db;
  };
  const Case cases[] = {
      {1.0F, 0.0F},    {0.5F, -6.0206F}, {0.1F, -20.0F},
      {1e-6F, -96.0F}, {0.0F, -96.0F},   {-0.5F, -96.0F},
      {2.0F, 6.0206F}, {10.0F, 20.0F},   {std::numeric_limits<float>::quiet_NaN(), -96.0F},
      {1e-4F, -80.0F},
  };
  for (const auto& c : cases) EXPECT_NEAR(level_to_db(c.linear), c.db, 1e-4F) << c.linear;
  EXPECT_EQ(level_to_db(std::numeric_limits<float>::infinity()),
            std::numeric_limits<float>::infinity());
}

// A new table reads zero linear level and the -96 dB floor on every channel.
TEST(SharedLevels, StartsSilent) {
  const SharedLevels levels(2);
  const AudioLevels read = levels.read();
  EXPECT_EQ(read.peak, (std::vector<float>{0.0F, 0.0F}));
  EXPECT_EQ(read.rms, (std::vector<float>{0.0F, 0.0F}));
  EXPECT_EQ(read.peak_db, (std::vector<float>{-96.0F, -96.0F}));
  EXPECT_EQ(read.rms_db, (std::vector<float>{-96.0F, -96.0F}));
}

TEST(LevelMeterState, GainScalesPeakAndRms) {
  struct Case {
    float gain;
    float level;
  };
  // Eight samples over two channels make four frames of 1.0. The gain multiplies the samples
  // before measurement, so peak and RMS both equal the gain.
  for (const Case c : {Case{0.5F, 0.5F}, Case{1.0F, 1.0F}, Case{2.0F, 2.0F}}) {
    SharedLevels levels(2);
    LevelMeterState state(2);
    state.process(frame_of(std::vector<float>(8, 1.0F)), c.gain, levels);
    const auto read = levels.read();
    EXPECT_EQ(read.peak, (std::vector<float>{c.level, c.level})) << c.gain;
    EXPECT_EQ(read.rms, (std::vector<float>{c.level, c.level})) << c.gain;
  }
  SharedLevels unity(2);
  LevelMeterState state(2);
  state.process(frame_of(std::vector<float>(8, 1.0F)), 1.0F, unity);
  EXPECT_EQ(unity.read().peak_db, (std::vector<float>{0.0F, 0.0F}));
}

// The first block splits into channel 0 = {1, -1} and channel 1 = {-0.25, 0.25}. Each later frame
// multiplies the held peak by 0.95 (1 → 0.95 → 0.9025 → 0.857375), while RMS comes from that frame
// alone and drops to 0 at once.
TEST(LevelMeterState, HeldPeakDecaysOncePerFrameAndRmsFollowsTheLastBlock) {
  SharedLevels levels(2);
  LevelMeterState state(2);
  state.process(frame_of({1.0F, -0.25F, -1.0F, 0.25F}), 1.0F, levels);
  auto read = levels.read();
  EXPECT_EQ(read.peak, (std::vector<float>{1.0F, 0.25F}));
  EXPECT_EQ(read.rms, (std::vector<float>{1.0F, 0.25F}));
  float expected = 1.0F;
  for (int block = 0; block < 3; ++block) {
    state.process(frame_of({0.0F, 0.0F}), 1.0F, levels);
    expected *= 0.95F;
    read = levels.read();
    EXPECT_EQ(read.peak[0], expected) << block;
    EXPECT_EQ(read.rms, (std::vector<float>{0.0F, 0.0F})) << block;
  }
  EXPECT_NEAR(read.peak[0], 0.857375F, 1e-6F);
}

TEST(LevelMeterState, DecayWinsWhileHeldIsAboveEvenBelowTheNewPeak) {
  SharedLevels levels(1);
  LevelMeterState state(1);
  state.process(frame_of({1.0F}), 1.0F, levels);
  state.process(frame_of({0.96F}), 1.0F, levels);
  EXPECT_EQ(levels.read().peak[0], 0.95F);
  state.process(frame_of({0.99F}), 1.0F, levels);
  EXPECT_EQ(levels.read().peak[0], 0.99F);
}

TEST(LevelMeterState, ShortAndEmptyFramesChangeNothingAndPartialFramesAreIgnored) {
  SharedLevels levels(2);
  LevelMeterState state(2);
  state.process(frame_of({0.5F, 0.5F}), 1.0F, levels);
  // Empty, bufferless and sub-frame inputs are skipped entirely, without even decaying the held
  // peak.
  state.process(frame_of({}), 1.0F, levels);
  state.process(AudioFrame{}, 1.0F, levels);
  state.process(frame_of({0.9F}), 1.0F, levels);
  EXPECT_EQ(levels.read().peak, (std::vector<float>{0.5F, 0.5F}));
  // Three samples of two channels: one frame metered, the trailing 0.9 ignored.
  state.process(frame_of({0.6F, 0.1F, 0.9F}), 1.0F, levels);
  // Channel 1's 0.1 is below its held 0.5, so the hold decays to 0.475.
  EXPECT_EQ(levels.read().peak, (std::vector<float>{0.6F, 0.475F}));
}

// Numbers use the shortest form that reads back exactly (0.1, -20, 1e-06), and infinity or NaN
// become null.
TEST(AudioLevels, JsonIsCompactOrderedShortestAndNullForNonFinite) {
  const AudioLevels levels{
      .peak = {0.5F, 0.1F},
      .rms = {0.0F, 1e-6F},
      .peak_db = {-6.0206F, -20.0F},
      .rms_db = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_EQ(levels.to_json(),
            R"({"peak":[0.5,0.1],"rms":[0,1e-06],"peak_db":[-6.0206,-20],"rms_db":[null,null]})");
  EXPECT_EQ(SharedLevels(2).read().to_json(),
            R"({"peak":[0,0],"rms":[0,0],"peak_db":[-96,-96],"rms_db":[-96,-96]})");
}

// read_json builds the text directly from the table. Each case pins it to the snapshot's to_json,
// covering non-finite values and channel counts on both sides of the direct path's limit.
TEST(SharedLevels, DirectJsonMatchesTheSnapshotsJson) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> peak;
    std::vector<float> rms;
  };
  const Case cases[] = {
      {{0.0F, 0.0F}, {0.0F, 0.0F}},
      {{1.0F, 0.5F}, {0.70710677F, 1e-6F}},
      {{2.0F, -0.25F}, {inf, nan}},
      {{0.3F}, {0.1F}},
      {std::vector<float>(8, 0.9F), std::vector<float>(8, 0.2F)},
      {std::vector<float>(9, 0.125F), std::vector<float>(9, 3e-5F)},  // past the direct path
  };
  for (const auto& c : cases) {
    SharedLevels levels(static_cast<std::uint16_t>(c.peak.size()));
    for (std::size_t i = 0; i < c.peak.size(); ++i) {
      levels.store_peak(i, c.peak[i]);
      levels.store_rms(i, c.rms[i]);
    }
    EXPECT_EQ(levels.read_json(), levels.read().to_json()) << c.peak.size() << " channels";
  }
}

// The meter thread applies the shared gain to each frame. With gain 0.5 the first frame peaks at
// 0.5 and 0.25, and after set_linear(1.0) the next frame's 0.8 is metered unscaled.
TEST(LevelMeter, MetersFramesUntilStopped) {
  auto [sender, receiver] = make_broadcast();
  auto gain = std::make_shared<AtomicGain>(0.5F);
  LevelMeterHandle meter = start_level_meter(std::move(receiver), 2, gain);
  const auto levels = meter.levels;
  sender.send(frame_of({1.0F, -0.5F, 1.0F, -0.5F}));
  ASSERT_TRUE(eventually([&] { return levels->read().peak[0] == 0.5F; }));
  EXPECT_EQ(levels->read().peak[1], 0.25F);
  gain->set_linear(1.0F);
  sender.send(frame_of({0.0F, 0.8F}));
  ASSERT_TRUE(eventually([&] { return levels->read().peak[1] == 0.8F; }));
  // stop() consumes the handle, ends the thread and drops its receiver, so frames sent afterwards
  // leave the levels untouched.
  std::move(meter).stop();
  EXPECT_EQ(sender.receiver_count(), 0U);  // the thread released its receiver
  sender.send(frame_of({1.0F, 1.0F}));
  EXPECT_EQ(levels->read().peak[1], 0.8F);
}

// Closing the sender ends the thread without stop(), and the frame sent before closing is still
// metered.
TEST(LevelMeter, EndsByItselfWhenTheBroadcastClosesAndKeepsItsLastValues) {
  auto [sender, receiver] = make_broadcast();
  LevelMeterHandle meter =
      start_level_meter(std::move(receiver), 2, std::make_shared<AtomicGain>(1.0F));
  sender.send(frame_of({0.25F, 0.75F}));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(meter.thread.has_value());
  meter.thread->join();  // returns only because the meter saw closed
  meter.thread.reset();
  EXPECT_EQ(meter.levels->read().peak, (std::vector<float>{0.25F, 0.75F}));
}

TEST(LevelMeter, LaggedFramesAreNeitherMeteredNorDecayed) {
  auto [sender, receiver] = make_broadcast();
  // Ten loud frames fall out of the ring before the meter starts; what is still held is empty
  // frames and one quiet frame. Metering the lost frames would leave a decayed 0.95 instead.
  for (int i = 0; i < 10; ++i) sender.send(frame_of({1.0F, 1.0F}));
  // capacity - 1 empty frames plus the quiet one fill the ring exactly, so all ten loud frames are
  // overwritten before the meter first reads.
  for (std::size_t i = 0; i + 1 < kBroadcastCapacity; ++i) sender.send(frame_of({}));
  sender.send(frame_of({0.1F, 0.1F}));
  LevelMeterHandle meter =
      start_level_meter(std::move(receiver), 2, std::make_shared<AtomicGain>(1.0F));
  { auto gone = std::move(sender); }
  meter.thread->join();
  meter.thread.reset();
  EXPECT_EQ(meter.levels->read().peak, (std::vector<float>{0.1F, 0.1F}));
}

// Dropping the handle without stop() detaches the thread instead of joining it, and the thread
// keeps metering until the broadcast closes.
TEST(LevelMeter, DroppedHandleDetachesAndTheThreadEndsWithTheBroadcast) {
  auto [sender, receiver] = make_broadcast();
  std::shared_ptr<SharedLevels> levels;
  {
    LevelMeterHandle meter =
        start_level_meter(std::move(receiver), 1, std::make_shared<AtomicGain>(1.0F));
    levels = meter.levels;
  }
  sender.send(frame_of({0.3F}));
  ASSERT_TRUE(eventually([&] { return levels->read().peak[0] == 0.3F; }));
  { auto gone = std::move(sender); }
  // The detached thread holds the last other reference to the table until it ends.
  EXPECT_TRUE(eventually([&] { return levels.use_count() == 1; }));
}

}  // namespace
}  // namespace brivex_core::audio
