/*
 * Checks that record gains too large for a float still leave only finite samples in the WAV file.
 * A global test environment builds one real-time input, half sine and half silence, which `pcms`
 * keeps for the whole process. The test starts capture once, then for each gain sets it before
 * starting a new recording, records for over a second and stops. It then reads the file's samples
 * back with `wav_samples`. Each take must yield exactly one file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alsa_test_pcm.hpp"
#include "invoke_client.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_test::InvokeClient;
using nlohmann::json;

constexpr const char* kDevice = "overflow_source";

std::unique_ptr<brivex_test::AlsaTestPcms> pcms;

class Pcms : public ::testing::Environment {
  void SetUp() override {
    // Half a second of sine, then half a second of silence: an infinite gain makes infinities of
    // the one and NaN (0 x infinity) of the other.
    std::vector<float> data = brivex_test::sine(24000, 2);
    const std::vector<float> quiet = brivex_test::silence(24000, 2);
    data.insert(data.end(), quiet.begin(), quiet.end());
    pcms = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<brivex_test::TestPcm>{
        {.name = kDevice, .data = brivex_test::to_f32_bytes(data), .real_time = true}});
  }
  void TearDown() override { pcms.reset(); }
};
const auto* const kPcms = ::testing::AddGlobalTestEnvironment(new Pcms);

// Decodes every 4 bytes after the 68-byte header as one float, and drops a trailing partial
// sample: a 77-byte file gives 2 samples.
std::vector<float> wav_samples(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
  std::vector<float> samples;
  for (std::size_t at = 68; at + 4 <= bytes.size(); at += 4) {
    float value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    samples.push_back(value);
  }
  return samples;
}

TEST(RecordGainOverflow, OverflowingRecordGainsLeaveOnlyFiniteSamplesInTheFile) {
  InvokeClient harness;
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  // 1000 dB is 10^50, far beyond a float; 1e300 is beyond a float before it is even a gain.
  const std::vector<json> gains = {1000, 1e300, -1e300};
  int take = 0;
  for (const auto& db : gains) {
    SCOPED_TRACE(db.dump());
    ASSERT_EQ(harness.call("set_record_gain", {{"db", db}}).text(), "ok:null");
    // Each take gets its own pattern (take0, take1, take2).
    const std::string pattern = "take" + std::to_string(take++);
    const json config = {{"folder", (pcms->dir() / "recordings").string()},
                         {"station_name", "Overflow FM"},
                         {"sample_rate", 48000},
                         {"channels", 2},
                         {"split_interval_mins", 0},
                         {"filename_pattern", pattern}};
    ASSERT_EQ(harness.call("start_recording_cmd", {{"config", config}}).text(), "ok:null");
    // Over a second: both the sine and the silence reach the file.
    std::this_thread::sleep_for(1300ms);
    const auto summary = harness.call("stop_recording_cmd");
    ASSERT_TRUE(summary.ok) << summary.error;
    ASSERT_EQ(summary.value["files"].size(), 1U) << summary.value.dump();
    const auto samples = wav_samples(summary.value["files"][0]["path"].get<std::string>());
    // More than 96000 samples is over one second of stereo at 48000 Hz, so both the sine half and
    // the silent half were recorded.
    ASSERT_GT(samples.size(), 48000U * 2);
    std::size_t zeros = 0;
    std::size_t loud = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Any infinity or NaN stops the whole take at the first bad sample.
      ASSERT_TRUE(std::isfinite(samples[i])) << "sample " << i << " is " << samples[i];
      if (samples[i] == 0.0F) ++zeros;
      if (std::fabs(samples[i]) > 1e30F) ++loud;
    }
    // -1e300 dB is a gain of 0: silence throughout.
    if (db.get<double>() < 0) {
      EXPECT_EQ(zeros, samples.size());
    } else {
      // The silent half is 48000 samples of 0.5 s stereo, and its NaNs must end as 0, so 24000
      // leaves room for a shorter span.
      EXPECT_GT(zeros, 24000U) << "the silent half";
      EXPECT_GT(loud, 24000U) << "the sine half";
    }
  }
  EXPECT_EQ(harness.call("stop_audio_capture").text(), "ok:null");
  EXPECT_EQ(harness.finish(), 0);
}

}  // namespace
