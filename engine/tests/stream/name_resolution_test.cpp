// The streamer's name resolution and connect, in a private mount namespace whose hosts file and
// resolver the test chooses (private_name_service.hpp): every resolved address is tried in
// order, and a stop ends a lookup the resolver is slow to answer.

#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <iostream>
#include <string>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/stream/icecast.hpp"
#include "loopback_peer.hpp"
#include "private_name_service.hpp"
#include "stalling_peers.hpp"
#include "stderr_capture.hpp"
#include "stream_test_support.hpp"

namespace brivex_core::stream {
namespace {

using namespace std::chrono_literals;
using brivex_test::StderrCapture;

// Listed ::1 first, as many systems list localhost.
constexpr const char* kDualName = "dual-stack.brivex.test";
// Left out of the hosts table that main writes, so its lookup goes to the resolver, which takes
// kResolverTimeoutSeconds to report a temporary failure.
constexpr const char* kSlowName = "slow.brivex.test";
// Handed to the resolver in main. The stop test's 300 ms sleep leaves 2.7 of these 3 s.
constexpr int kResolverTimeoutSeconds = 3;

// A macro because GTEST_SKIP and ASSERT_TRUE return from the enclosing function, and that function
// must be the test body itself. A namespace refused for lack of permission skips the test; any
// other failure to enter it fails the test.
#define REQUIRE_PRIVATE_NAMES()                              \
  do {                                                       \
    const auto& names = brivex_test::private_name_service(); \
    if (names.not_permitted) GTEST_SKIP() << names.failure;  \
    ASSERT_TRUE(names.entered) << names.failure;             \
  } while (false)

// Loopback settings with only the host replaced by a name, so the stream has to resolve it.
StreamConfig config_for(const char* host, std::uint16_t port) {
  auto config = brivex_test::loopback_config(port);
  config.host = host;
  return config;
}

std::shared_ptr<audio::AtomicGain> unity_gain() {
  return std::make_shared<audio::AtomicGain>();
}

TEST(StreamNameResolution, TheResolverListsTheDualStackNameIPv6First) {
  REQUIRE_PRIVATE_NAMES();
  // AF_UNSPEC asks for both families. SOCK_STREAM keeps one entry per address instead of one per
  // socket type, so the list compares against exactly two families.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(::getaddrinfo(kDualName, "8000", &hints, &found), 0);
  std::vector<int> families;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    families.push_back(entry->ai_family);
  }
  ::freeaddrinfo(found);
  // The premise of the next test: the address that fails comes first.
  EXPECT_EQ(families, (std::vector<int>{AF_INET6, AF_INET}));
}

// When the second address succeeds, the first one's refusal must leave no trace in stderr, and the
// peer must see a single connection.
TEST(StreamNameResolution, EachResolvedAddressIsTriedInOrder) {
  REQUIRE_PRIVATE_NAMES();
  // The server listens on 127.0.0.1 only; ::1 refuses.
  brivex_test::LoopbackPeer peer{std::string("HTTP/1.0 200 OK\r\n\r\n")};
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), config_for(kDualName, peer.port()), unity_gain()));
  EXPECT_TRUE(brivex_test::eventually(15s, [&] {
    return handle->status() == StreamState::Connected;
  })) << errors.text();
  EXPECT_EQ(errors.count("connection failed"), 0U) << errors.text();
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_TRUE(handle.stop());
}

TEST(StreamNameResolution, WhenEveryAddressFailsTheLastAttemptsErrorIsReported) {
  REQUIRE_PRIVATE_NAMES();
  // ::1 refuses at once; 127.0.0.1 never answers, so the whole connect time-out goes on it.
  brivex_test::FullBacklogListener peer;
  // The sleeper spins until watch() hands it the handle, so watch must follow start_stream. Its
  // 200 us slices keep later back-off waits from slowing the test.
  auto recorder = brivex_test::fast_backoff();
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  const auto started = std::chrono::steady_clock::now();
  brivex_test::StreamGuard handle(start_stream(
      std::move(receiver), config_for(kDualName, peer.port()), unity_gain(), recorder->sleeper()));
  recorder->watch(handle.get());
  const std::string expected = "Icecast: connection failed: TCP connect to " +
                               std::string(kDualName) + ":" + std::to_string(peer.port()) +
                               ": Connection timed out (os error 110)\n";
  // Waiting on the prefix and then counting the exact line means a wrong error message fails with
  // the captured text instead of a bare time-out.
  ASSERT_TRUE(errors.wait_for("Icecast: connection failed: ", 15s)) << errors.text();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(errors.count(expected), 1U) << errors.text();
  EXPECT_GE(waited, 9900ms);
  EXPECT_LT(waited, 12s);
  EXPECT_TRUE(handle.stop());
}

TEST(StreamNameResolution, StopEndsASlowLookupAtOnceAndAFinishedOneReportsItsError) {
  REQUIRE_PRIVATE_NAMES();
  brivex_test::RefusingPort port;
  {
    auto [sender, receiver] = audio::make_broadcast();
    StderrCapture errors;
    brivex_test::StreamGuard handle(
        start_stream(std::move(receiver), config_for(kSlowName, port.port()), unity_gain()));
    // Stop is asked for only once the first attempt is under way, so it lands inside the lookup.
    ASSERT_TRUE(errors.wait_for("Icecast: connecting (attempt 1)...", 10s));
    std::this_thread::sleep_for(300ms);  // the resolver waits kResolverTimeoutSeconds
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(handle.stop());
    const auto took = std::chrono::steady_clock::now() - asked;
    // Far below the 2.7 s left of the lookup, with room for a loaded machine.
    EXPECT_LT(took, 1s);
    std::cout << "stop during name resolution: "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0
              << " ms\n";
    EXPECT_EQ(errors.count("connection failed"), 0U) << errors.text();
  }
  {
    auto recorder = brivex_test::fast_backoff();
    auto [sender, receiver] = audio::make_broadcast();
    StderrCapture errors;
    brivex_test::StreamGuard handle(start_stream(std::move(receiver),
                                                 config_for(kSlowName, port.port()), unity_gain(),
                                                 recorder->sleeper()));
    recorder->watch(handle.get());
    // Left alone, the lookup ends after kResolverTimeoutSeconds, and its failure is reported with
    // the configured host and port. The limit of 6 s leaves 3 s of slack.
    EXPECT_TRUE(errors.wait_for("Icecast: connection failed: Resolve " + std::string(kSlowName) +
                                    ":" + std::to_string(port.port()) +
                                    ": Temporary failure in name resolution\n",
                                std::chrono::seconds(kResolverTimeoutSeconds + 3)))
        << errors.text();
    EXPECT_TRUE(handle.stop());
  }
}

}  // namespace
}  // namespace brivex_core::stream

int main(int argc, char** argv) {
  brivex_test::enter_private_name_service(
      {{"::1", brivex_core::stream::kDualName}, {"127.0.0.1", brivex_core::stream::kDualName}},
      brivex_core::stream::kResolverTimeoutSeconds);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
