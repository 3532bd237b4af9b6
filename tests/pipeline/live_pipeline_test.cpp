#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alsa_test_pcm.hpp"
#include "icecast_server.hpp"
#include "invoke_client.hpp"
#include "stalling_peers.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_test::InvokeClient;
using nlohmann::json;

constexpr const char* kNoCapture = "error:No audio capture running \u2014 start capture first";
constexpr const char* kDevice = "pipeline_sine";

// One real-time sine PCM for the whole process: ALSA reads its configuration once.
std::unique_ptr<brivex_test::AlsaTestPcms> pcms;

class Pcms : public ::testing::Environment {
  void SetUp() override {
    // A 0.5-amplitude sine on both channels (440 and 880 Hz): -6.02 dB peak.
    pcms = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<brivex_test::TestPcm>{
        {.name = kDevice,
         .data = brivex_test::to_f32_bytes(brivex_test::sine(48000, 2)),
         .real_time = true}});
  }
  void TearDown() override { pcms.reset(); }
};
const auto* const kPcms = ::testing::AddGlobalTestEnvironment(new Pcms);

json stream_config(std::uint16_t port, const std::string& password) {
  // The running capture overrides sample_rate and channels.
  return {{"host", "127.0.0.1"},   {"port", port},   {"mount", "/live"},     {"password", password},
          {"name", "Pipeline FM"}, {"bitrate", 128}, {"sample_rate", 44100}, {"channels", 1}};
}

// Polls `command` until `accept` holds for its answer or the deadline passes.
template <typename Accept>
brivex_test::InvokeAnswer poll_until(InvokeClient& harness, const std::string& command,
                                     std::chrono::milliseconds deadline, Accept accept) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  auto answer = harness.call(command);
  while (!accept(answer) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    answer = harness.call(command);
  }
  return answer;
}

bool peaks_near(const brivex_test::InvokeAnswer& answer, double db) {
  if (!answer.ok) return false;
  for (const auto& value : answer.value["peak_db"]) {
    if (!value.is_number() || std::fabs(value.get<double>() - db) > 0.1) return false;
  }
  return answer.value["peak_db"].size() == 2;
}

struct WavFacts {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint32_t data_bytes = 0;
  std::uintmax_t file_bytes = 0;
};

WavFacts read_wav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> head(80);
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  WavFacts facts;
  EXPECT_EQ(std::string(head.data(), 4), "RIFF") << path;
  EXPECT_EQ(std::string(head.data() + 8, 4), "WAVE") << path;
  std::memcpy(&facts.format_tag, head.data() + 20, 2);
  std::memcpy(&facts.channels, head.data() + 22, 2);
  std::memcpy(&facts.rate, head.data() + 24, 4);
  std::memcpy(&facts.bits, head.data() + 34, 2);
  // The extensible header is 40 bytes of fmt, so "data" follows at 60.
  EXPECT_EQ(std::string(head.data() + 60, 4), "data") << path;
  std::memcpy(&facts.data_bytes, head.data() + 64, 4);
  facts.file_bytes = std::filesystem::file_size(path);
  return facts;
}

TEST(LivePipeline, CaptureMetersStreamAndRecordThroughTheHarness) {
  auto server = brivex_test::IcecastServer::start({.source_password = "pipeline-secret"});
  ASSERT_TRUE(server) << server.error();
  const auto folder = pcms->dir() / "recordings with space";
  InvokeClient harness;

  auto devices = harness.call("get_audio_devices");
  ASSERT_TRUE(devices.ok) << devices.error;
  bool listed = false;
  for (const auto& device : devices.value) listed |= device["id"] == kDevice;
  EXPECT_TRUE(listed) << devices.value.dump();

  EXPECT_EQ(
      harness.call("start_stream_cmd", {{"config", stream_config(server->port(), "x")}}).text(),
      kNoCapture);
  // A gain set while nothing runs applies to the next capture's meter.
  ASSERT_EQ(harness.call("set_record_gain", {{"db", -6}}).text(), "ok:null");
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  EXPECT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(),
            "error:Capture already running");

  auto levels = poll_until(harness, "get_stream_levels", 15s,
                           [](const auto& a) { return peaks_near(a, -6.02); });
  EXPECT_TRUE(peaks_near(levels, -6.02)) << levels.text();
  auto record_levels = poll_until(harness, "get_record_levels", 15s,
                                  [](const auto& a) { return peaks_near(a, -12.04); });
  EXPECT_TRUE(peaks_near(record_levels, -12.04)) << record_levels.text();
  ASSERT_EQ(harness.call("set_record_gain", {{"db", 0}}).text(), "ok:null");
  auto health = poll_until(harness, "get_capture_health", 15s,
                           [](const auto& a) { return a.ok && a.value["signal_present"] == true; });
  EXPECT_EQ(health.text(), R"(ok:{"capturing":true,"error":null,"signal_present":true})");

  // The stream gain moves the stream meter only.
  ASSERT_EQ(harness.call("set_stream_gain", {{"db", -6}}).text(), "ok:null");
  levels = poll_until(harness, "get_stream_levels", 15s,
                      [](const auto& a) { return peaks_near(a, -12.04); });
  EXPECT_TRUE(peaks_near(levels, -12.04)) << levels.text();
  record_levels = poll_until(harness, "get_record_levels", 15s,
                             [](const auto& a) { return peaks_near(a, -6.02); });
  EXPECT_TRUE(peaks_near(record_levels, -6.02)) << record_levels.text();

  ASSERT_EQ(harness
                .call("start_stream_cmd",
                      {{"config", stream_config(server->port(), server->source_password())}})
                .text(),
            "ok:null");
  EXPECT_EQ(harness
                .call("start_stream_cmd",
                      {{"config", stream_config(server->port(), server->source_password())}})
                .text(),
            "error:Stream already running");
  const auto connected = poll_until(harness, "get_stream_status", 15s, [](const auto& a) {
    return a.ok && a.value["connected"] == true;
  });
  EXPECT_EQ(connected.value["connected"], true) << connected.text();
  // The counter goes back to 0 just after the status turns connected.
  EXPECT_EQ(harness.call("get_stream_status").text(),
            R"(ok:{"attempt":0,"connected":true,"failed":false,"reconnecting":false})");
  auto listened = brivex_test::listen_to_mount(server->port(), "/live", 16 * 1024, 15s);
  EXPECT_TRUE(listened) << listened.error();

  // A gain far beyond anything sane must neither kill the process nor the connection.
  ASSERT_EQ(harness.call("set_stream_gain", {{"db", 400}}).text(), "ok:null");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(harness.call("get_stream_status").value["connected"], true);
  ASSERT_EQ(harness.call("set_stream_gain", {{"db", 0}}).text(), "ok:null");

  const json recording = {{"folder", folder.string()},
                          {"station_name", "Pipeline FM"},
                          {"sample_rate", 44100},
                          {"channels", 1},
                          {"split_interval_mins", 0}};
  // The audio spans the time between the start and the stop, however long a busy machine makes
  // the commands around the two waits.
  const auto start_asked = std::chrono::steady_clock::now();
  ASSERT_EQ(harness.call("start_recording_cmd", {{"config", recording}}).text(), "ok:null");
  const auto start_answered = std::chrono::steady_clock::now();
  EXPECT_EQ(harness.call("start_recording_cmd", {{"config", recording}}).text(),
            "error:Recording already running");
  EXPECT_EQ(harness.call("get_recording_health").text(), R"(ok:{"active":true,"error":null})");
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(harness.call("split_recording").text(), "ok:null");
  std::this_thread::sleep_for(1200ms);
  const auto stop_asked = std::chrono::steady_clock::now();
  const auto summary = harness.call("stop_recording_cmd");
  const std::chrono::duration<double> shortest = stop_asked - start_answered;
  const std::chrono::duration<double> longest = std::chrono::steady_clock::now() - start_asked;
  ASSERT_TRUE(summary.ok) << summary.error;
  ASSERT_EQ(summary.value["files"].size(), 2U) << summary.value.dump();
  std::uint64_t total = 0;
  double seconds_of_audio = 0;
  for (const auto& file : summary.value["files"]) {
    const auto path = file["path"].get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const auto wav = read_wav(path);
    EXPECT_EQ(wav.format_tag, 0xFFFE);
    EXPECT_EQ(wav.channels, 2);  // the capture's values, not the 1 the config asked for
    EXPECT_EQ(wav.rate, 48000U);
    EXPECT_EQ(wav.bits, 32);
    EXPECT_EQ(wav.file_bytes, wav.data_bytes + 68U);
    EXPECT_EQ(file["size_bytes"].get<std::uintmax_t>(), wav.file_bytes);
    seconds_of_audio += wav.data_bytes / (48000.0 * 2 * 4);
    total += file["duration_secs"].get<std::uint64_t>();
  }
  EXPECT_EQ(summary.value["total_duration_secs"].get<std::uint64_t>(), total);
  // Two files of at least 1.2 s each, in whole seconds.
  EXPECT_GE(total, 2U);
  EXPECT_LE(static_cast<double>(total), longest.count());
  EXPECT_GE(seconds_of_audio, shortest.count() - 0.3);
  EXPECT_LE(seconds_of_audio, longest.count() + 0.3);
  EXPECT_EQ(harness.call("get_recording_health").text(), R"(ok:{"active":false,"error":null})");
  EXPECT_EQ(harness.call("stop_recording_cmd").text(), "error:No recording running");

  // A stopped capture leaves the stream's handle in place until stop_stream_cmd takes it.
  ASSERT_EQ(harness.call("stop_audio_capture").text(), "ok:null");
  EXPECT_EQ(harness.call("get_stream_levels").text(), "error:No level meter running");
  EXPECT_EQ(harness.call("stop_audio_capture").text(), "error:No capture running");
  // One channel of the pair alone counts as no pair.
  ASSERT_EQ(harness
                .call("start_audio_capture",
                      {{"deviceId", kDevice}, {"channelL", 1}, {"channelR", nullptr}})
                .text(),
            "ok:null");
  EXPECT_EQ(harness
                .call("start_stream_cmd",
                      {{"config", stream_config(server->port(), server->source_password())}})
                .text(),
            "error:Stream already running");
  const auto ended = poll_until(harness, "get_stream_status", 15s, [](const auto& a) {
    return a.ok && a.value["connected"] == false;
  });
  EXPECT_EQ(ended.value["connected"], false) << ended.text();
  // Two stops in a row: one joins and answers null, the other finds the slot already empty.
  const auto first = harness.send("stop_stream_cmd");
  const auto second = harness.send("stop_stream_cmd");
  std::multiset<std::string> answers = {harness.wait(first).text(), harness.wait(second).text()};
  EXPECT_EQ(answers, (std::multiset<std::string>{"ok:null", "error:No stream running"}));
  EXPECT_EQ(harness.call("stop_audio_capture").text(), "ok:null");
  EXPECT_TRUE(harness.rejected().empty());
  EXPECT_EQ(harness.finish(), 0);
}

TEST(LivePipeline, StopDuringBackOffAnswersWithinOneSleepSlice) {
  // A port nobody listens on: every connect is refused and the streamer sits in its back-off.
  auto server = brivex_test::IcecastServer::start();
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t dead_port = server->port();
  server->stop();
  InvokeClient harness;
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  ASSERT_EQ(harness.call("start_stream_cmd", {{"config", stream_config(dead_port, "x")}}).text(),
            "ok:null");
  // The first connect is refused at once; the back-off after it lasts 2 s.
  const auto backing_off = poll_until(harness, "get_stream_status", 15s, [](const auto& a) {
    return a.ok && a.value["attempt"] == 1;
  });
  EXPECT_EQ(backing_off.text(),
            R"(ok:{"attempt":1,"connected":false,"failed":false,"reconnecting":false})");
  std::this_thread::sleep_for(500ms);  // past the refusal, well inside the back-off

  const auto asked = std::chrono::steady_clock::now();
  const auto stop = harness.send("stop_stream_cmd");
  const auto status = harness.call("get_stream_status");
  const auto stopped = harness.wait(stop, 10s);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(status.value["connected"], false) << status.text();
  EXPECT_EQ(stopped.text(), "ok:null");
  // The back-off sleeps in slices of 200 ms and looks at the stop flag between them.
  // Far below the 1.5 s left of the wait, with room for a loaded machine.
  EXPECT_LT(took, 1s);
  std::cerr << "stop_stream_cmd during back-off answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  // Once it has answered, the slot is empty.
  EXPECT_EQ(harness.call("get_stream_status").text(),
            R"(ok:{"attempt":0,"connected":false,"failed":false,"reconnecting":false})");
  EXPECT_EQ(harness.call("stop_stream_cmd").text(), "error:No stream running");
  EXPECT_EQ(harness.finish(), 0);
}

TEST(LivePipeline, SyncCommandsKeepAnsweringWhileAStopJoins) {
  // The kernel completes the handshake from the backlog and nothing ever answers: the streamer
  // waits for the reply to its request and a stop can only join after that.
  brivex_test::SilentListener silent;
  InvokeClient harness;
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  ASSERT_EQ(
      harness.call("start_stream_cmd", {{"config", stream_config(silent.port(), "x")}}).text(),
      "ok:null");
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  const auto stop = harness.send("stop_stream_cmd");
  // The join runs on the blocking pool: the command thread goes on answering, and the stream
  // slot is already empty.
  EXPECT_EQ(harness.call("get_capture_health").value["capturing"], true);
  const auto emptied = poll_until(harness, "get_stream_status", 1s,
                                  [](const auto& a) { return a.ok && a.value["attempt"] == 0; });
  EXPECT_EQ(emptied.text(),
            R"(ok:{"attempt":0,"connected":false,"failed":false,"reconnecting":false})");
  EXPECT_EQ(harness.call("stop_stream_cmd").text(), "error:No stream running");
  EXPECT_EQ(harness.call("set_stream_gain", {{"db", -3}}).text(), "ok:null");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  // The stop ends the wait for the reply at once instead of sitting out its time-out.
  EXPECT_EQ(harness.wait(stop, 1s).text(), "ok:null");
  EXPECT_EQ(harness.finish(), 0);
}

TEST(LivePipeline, EndOfInputStopsEverythingAndExitsCleanly) {
  auto server = brivex_test::IcecastServer::start({.source_password = "eof"});
  ASSERT_TRUE(server) << server.error();
  const auto folder = pcms->dir() / "eof-recordings";
  InvokeClient harness;
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  ASSERT_EQ(
      harness.call("start_stream_cmd", {{"config", stream_config(server->port(), "eof")}}).text(),
      "ok:null");
  ASSERT_EQ(
      harness
          .call("start_recording_cmd", {{"config", json::array({folder.string(), "EOF", 1, 1, 0})}})
          .text(),
      "ok:null");
  ASSERT_TRUE(server->wait_for_source("/live", 15s)) << server->log_text();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(harness.finish(), 0);
  // The recording was stopped, so its one file carries its finished sizes.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1U);
  const auto wav = read_wav(files.front().string());
  EXPECT_GT(wav.data_bytes, 0U);
  EXPECT_EQ(wav.file_bytes, wav.data_bytes + 68U);
}

}  // namespace
