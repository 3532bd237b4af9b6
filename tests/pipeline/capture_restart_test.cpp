#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alsa_test_pcm.hpp"
#include "invoke_client.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_test::InvokeClient;
using Clock = std::chrono::steady_clock;

constexpr const char* kSource = "restart_source";
// Only one opener at a time, as a sound card's hw device: a second open fails with EBUSY.
constexpr const char* kExclusive = "restart_exclusive";

std::unique_ptr<brivex_test::AlsaTestPcms> pcms;

class Pcms : public ::testing::Environment {
  void SetUp() override {
    // Paced in real time: the capture's device reads wait for audio, as on a sound card, so
    // closing the device takes up to a read's wait.
    pcms = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<brivex_test::TestPcm>{
        {.name = kSource,
         .data = brivex_test::to_f32_bytes(brivex_test::sine(48000, 2)),
         .real_time = true}});
    // ALSA has not read its configuration yet in this process or the harness.
    std::ofstream(pcms->dir() / "alsa" / "asoundrc", std::ios::app)
        << "pcm_type.brivex_exclusive { lib \"" << BRIVEX_EXCLUSIVE_PCM_PLUGIN << "\" }\n"
        << "pcm." << kExclusive << " { type brivex_exclusive slave.pcm \"" << kSource
        << "\" lock \"" << (pcms->dir() / "exclusive.lock").string()
        << "\" hint { show on description \"exclusive test input\" } }\n";
  }
  void TearDown() override { pcms.reset(); }
};
const auto* const kPcms = ::testing::AddGlobalTestEnvironment(new Pcms);

TEST(CaptureRestart, TheTestDeviceRefusesASecondOpener) {
  snd_pcm_t* first = nullptr;
  snd_pcm_t* second = nullptr;
  ASSERT_EQ(snd_pcm_open(&first, kExclusive, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
  EXPECT_EQ(snd_pcm_open(&second, kExclusive, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), -EBUSY);
  snd_pcm_close(first);
  ASSERT_EQ(snd_pcm_open(&second, kExclusive, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), 0);
  snd_pcm_close(second);
}

TEST(CaptureRestart, StopThenStartAtOnceFindsTheExclusiveDeviceFree) {
  InvokeClient harness;
  const nlohmann::json start = {{"deviceId", kExclusive}};
  std::vector<double> stop_ms;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(harness.call("start_audio_capture", start).text(), "ok:null");
    // Audio flows, so the device is mid-read when the stop comes.
    std::this_thread::sleep_for(30ms);
    const auto before = Clock::now();
    ASSERT_EQ(harness.call("stop_audio_capture").text(), "ok:null");
    stop_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  // After all that, the device still delivers audio.
  ASSERT_EQ(harness.call("start_audio_capture", start).text(), "ok:null");
  const auto deadline = Clock::now() + 15s;
  auto health = harness.call("get_capture_health");
  while (health.ok && health.value["signal_present"] != true && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    health = harness.call("get_capture_health");
  }
  EXPECT_EQ(health.text(), R"(ok:{"capturing":true,"error":null,"signal_present":true})");
  EXPECT_EQ(harness.call("stop_audio_capture").text(), "ok:null");
  EXPECT_EQ(harness.finish(), 0);
  std::sort(stop_ms.begin(), stop_ms.end());
  // The wait is bounded; a closing device takes a read's wait, well inside it.
  EXPECT_LT(stop_ms.back(), 2000.0);
  std::printf("stop_audio_capture answered in %.1f ms median, %.1f ms at most\n",
              stop_ms[stop_ms.size() / 2], stop_ms.back());
}

}  // namespace
