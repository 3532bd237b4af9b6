// Stopping a stream through the harness in every phase it can be in, each held there by a
// loopback peer, and ending the harness's input in the same phases with a recording running:
// stop_stream_cmd answers and the process exits promptly, and the WAV file is finished. The
// process runs in a private mount namespace whose resolver never answers
// (private_name_service.hpp), so a lookup stays pending for seconds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alsa_test_pcm.hpp"
#include "icecast_server.hpp"
#include "invoke_client.hpp"
#include "private_name_service.hpp"
#include "refusing_port.hpp"
#include "stalling_peers.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_test::InvokeClient;
using nlohmann::json;

constexpr const char* kDevice = "stop_sine";
constexpr const char* kSlowName = "slow.brivex.test";
constexpr int kResolverTimeoutSeconds = 5;

std::unique_ptr<brivex_test::AlsaTestPcms> pcms;

class Pcms : public ::testing::Environment {
  void SetUp() override {
    pcms = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<brivex_test::TestPcm>{
        {.name = kDevice,
         .data = brivex_test::to_f32_bytes(brivex_test::sine(48000, 2)),
         .real_time = true}});
  }
  void TearDown() override { pcms.reset(); }
};

json stream_config(const std::string& host, std::uint16_t port, const std::string& password,
                   const std::string& name = "Stop FM") {
  return {{"host", host}, {"port", port},   {"mount", "/live"},     {"password", password},
          {"name", name}, {"bitrate", 128}, {"sample_rate", 48000}, {"channels", 2}};
}

std::int64_t ms(std::chrono::steady_clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// The WAV file's two size fields agree with its length, so it was finished.
void expect_finished_wav(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1U);
  std::ifstream file(files.front(), std::ios::binary);
  char head[68];
  file.read(head, sizeof head);
  std::uint32_t riff_bytes = 0;
  std::uint32_t data_bytes = 0;
  std::memcpy(&riff_bytes, head + 4, 4);
  std::memcpy(&data_bytes, head + 64, 4);
  const auto length = std::filesystem::file_size(files.front());
  EXPECT_GT(data_bytes, 0U);
  EXPECT_EQ(length, data_bytes + 68U);
  EXPECT_EQ(length, riff_bytes + 8U);
}

struct Phase {
  const char* what;
  // The peer (kept alive for the case) and the stream config that leads to it.
  std::function<std::pair<std::shared_ptr<void>, json>()> arrange;
  bool needs_private_names = false;
  bool connects = false;  // wait for "connected" instead of a fixed settle
  std::chrono::milliseconds settle = 400ms;
};

const Phase kPhases[] = {
    {"name resolution, the resolver never answers",
     [] {
       return std::pair{std::shared_ptr<void>(), stream_config(kSlowName, 8000, "x")};
     },
     true},
    {"connect, the server's accept queue full",
     [] {
       auto peer = std::make_shared<brivex_test::FullBacklogListener>();
       return std::pair{std::shared_ptr<void>(peer), stream_config("127.0.0.1", peer->port(), "x")};
     }},
    {"request write, the server reads nothing",
     [] {
       auto peer = std::make_shared<brivex_test::SilentListener>(true);
       return std::pair{std::shared_ptr<void>(peer),
                        stream_config("127.0.0.1", peer->port(), "x", std::string(8U << 20U, 'n'))};
     },
     false, false, 1500ms},
    {"reply read, the server never answers",
     [] {
       auto peer = std::make_shared<brivex_test::SilentListener>();
       return std::pair{std::shared_ptr<void>(peer), stream_config("127.0.0.1", peer->port(), "x")};
     }},
    {"back-off after a refused connect",
     [] {
       auto peer = std::make_shared<brivex_test::RefusingPort>();
       return std::pair{std::shared_ptr<void>(peer), stream_config("127.0.0.1", peer->port(), "x")};
     }},
    {"streaming to icecast2",
     [] {
       auto server = brivex_test::IcecastServer::start({.source_password = "stop"});
       if (!server) throw std::runtime_error(server.error());
       const std::uint16_t port = server->port();
       return std::pair{
           std::shared_ptr<void>(std::make_shared<brivex_test::IcecastServer>(std::move(*server))),
           stream_config("127.0.0.1", port, "stop")};
     },
     false, true},
};

// False where the phase needs the private resolver and this process could not enter it: a
// skip where the namespace is not permitted here, a failure otherwise.
bool can_enter(const Phase& phase) {
  const auto& names = brivex_test::private_name_service();
  if (!phase.needs_private_names || names.entered) return true;
  if (names.not_permitted) {
    std::cout << "skipped " << phase.what << ": " << names.failure << "\n";
  } else {
    ADD_FAILURE() << names.failure;
  }
  return false;
}

// Starts the stream and waits until it is inside the phase.
void enter_phase(InvokeClient& harness, const Phase& phase, const json& config) {
  ASSERT_EQ(harness.call("start_stream_cmd", {{"config", config}}).text(), "ok:null");
  if (!phase.connects) {
    std::this_thread::sleep_for(phase.settle);
    EXPECT_EQ(harness.call("get_stream_status").value["connected"], false);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (harness.call("get_stream_status").value["connected"] != true) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never connected";
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
}

TEST(StreamStop, StopStreamCmdAnswersPromptlyInEveryPhase) {
  for (const auto& phase : kPhases) {
    SCOPED_TRACE(phase.what);
    if (!can_enter(phase)) continue;
    auto [peer, config] = phase.arrange();
    InvokeClient harness;
    ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
    enter_phase(harness, phase, config);

    const auto asked = std::chrono::steady_clock::now();
    const auto stopped = harness.call("stop_stream_cmd", json::object(), 10s);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(stopped.text(), "ok:null");
    EXPECT_LT(took, 1s);  // far below each phase's own length, with room for a loaded machine
    std::cout << "stop_stream_cmd during " << phase.what << ": " << ms(took) << " ms\n";
    EXPECT_EQ(harness.call("get_stream_status").text(),
              R"(ok:{"attempt":0,"connected":false,"failed":false,"reconnecting":false})");
    EXPECT_EQ(harness.finish(), 0);
  }
}

TEST(StreamStop, EndOfInputExitsPromptlyAndFinishesTheRecordingInEveryPhase) {
  int run = 0;
  for (const auto& phase : kPhases) {
    SCOPED_TRACE(phase.what);
    if (!can_enter(phase)) continue;
    auto [peer, config] = phase.arrange();
    const auto folder = pcms->dir() / ("end-of-input-" + std::to_string(run++));
    InvokeClient harness;
    ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
    ASSERT_EQ(harness
                  .call("start_recording_cmd",
                        {{"config", json::array({folder.string(), "Stop", 48000, 2, 0})}})
                  .text(),
              "ok:null");
    enter_phase(harness, phase, config);

    // The whole exit: recording, stream and capture stopped, in that order.
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(harness.finish(), 0);
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_LT(took, 1s);
    std::cout << "end of input during " << phase.what << ": exit after " << ms(took) << " ms\n";
    expect_finished_wav(folder);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the namespace reaches only the calling thread and what it starts later.
  brivex_test::enter_private_name_service({}, kResolverTimeoutSeconds);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Pcms);
  return RUN_ALL_TESTS();
}
