// The source client against a real icecast2 on loopback, with a listener decoding what the
// server relays.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/stream/icecast.hpp"
#include "icecast_server.hpp"
#include "mp3_probe.hpp"
#include "stderr_capture.hpp"
#include "stream_test_support.hpp"
#include "tone_feeder.hpp"

namespace brivex_core::stream {
namespace {

using namespace std::chrono_literals;
using brivex_test::eventually;
using brivex_test::FrameFeeder;
using brivex_test::IcecastServer;
using brivex_test::StderrCapture;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFramesPerBlock = 480;  // 10 ms, as a capture block might be

// Feeds a 1 kHz tone at twice real time: fast enough to keep the tests short, slow enough that
// the broadcast never laps the streamer.
std::unique_ptr<FrameFeeder> feed_tone(const audio::BroadcastSender& sender, float amplitude) {
  // A shared pointer lets the non-mutable lambda advance the same oscillator on each call, so
  // consecutive blocks continue the sine instead of restarting it.
  auto tone = std::make_shared<brivex_test::SineSource>(1000, amplitude, kRate);
  // One 10 ms block is pushed every 5 ms, which is the twice-real-time rate described above.
  return std::make_unique<FrameFeeder>(
      sender, [tone] { return brivex_test::frame_of(tone->next(kFramesPerBlock)); }, 5ms);
}

// Keeps the running server and a config aimed at its port together, so the server lives as long as
// the test holds this struct.
struct LiveServer {
  IcecastServer server;
  StreamConfig config;
};

// A server start failure is passed on as the error text, so the caller's ASSERT can print why no
// server came up.
std::expected<LiveServer, std::string> live_server() {
  auto server = IcecastServer::start({.source_password = "s3cret"});
  if (!server) return std::unexpected(server.error());
  auto config = brivex_test::loopback_config(server->port());
  // Must equal the source_password given to start, or the source handshake is refused with 401, as
  // the refusal test shows.
  config.password = "s3cret";
  return LiveServer{std::move(*server), config};
}

// End to end: audio pushed into the broadcast must reach a listener as 48 kHz stereo MP3 at the
// fed level and frequency.
TEST(IcecastLive, AListenerHearsTheToneAtItsLevelAndRate) {
  auto live = live_server();
  ASSERT_TRUE(live) << live.error();
  auto [sender, receiver] = audio::make_broadcast();
  auto feeder = feed_tone(sender, 0.5F);
  // Capture starts before the stream so that every connection message is available to the failure
  // output.
  StderrCapture errors;
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), live->config, std::make_shared<audio::AtomicGain>()));
  // The server reporting a source on /live shows the handshake succeeded, so only after that is
  // Connected expected.
  ASSERT_TRUE(live->server.wait_for_source("/live", 15s)) << errors.text();
  EXPECT_EQ(handle->status(), StreamState::Connected);

  // 48 KiB is three seconds at 128 kbps.
  auto mp3 = brivex_test::listen_to_mount(live->server.port(), "/live", 48 * 1024, 10s);
  // The server's log is appended so a failed listen also shows what the server did.
  ASSERT_TRUE(mp3) << mp3.error() << "\n" << live->server.log_text();
  auto decoded = brivex_test::decode_mp3(*mp3);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->rate, kRate);
  EXPECT_EQ(decoded->channels, 2);
  // Skipping 0.1 s (4800 frames at 48 kHz) leaves the encoder's and decoder's start-up out of the
  // measurement.
  const auto measure = brivex_test::measure_tone(*decoded, 1000, 0.1);
  // Amplitude 0.5 is -9.03 dBFS RMS.
  EXPECT_NEAR(measure.rms_dbfs, -9.03, 1.0);
  // More than 95 % of the energy must sit at 1 kHz, so distortion or a wrong sample rate fails
  // here.
  EXPECT_GT(measure.fraction_at_tone, 0.95);
  EXPECT_TRUE(handle.stop());
}

// Both a 403 for a mount that is in use and a 401 for a bad password must be logged with the
// server's own reply text.
TEST(IcecastLive, RefusalsCarryTheServersReply) {
  auto live = live_server();
  ASSERT_TRUE(live) << live.error();
  auto [sender, receiver] = audio::make_broadcast();
  auto feeder = feed_tone(sender, 0.5F);

  // The mount taken by a first source; a second one on it is refused.
  StderrCapture errors;
  // subscribe gives each source its own receiver of the same broadcast, and the original receiver
  // is kept for the third stream.
  brivex_test::StreamGuard first(
      start_stream(sender.subscribe(), live->config, std::make_shared<audio::AtomicGain>()));
  ASSERT_TRUE(live->server.wait_for_source("/live", 15s)) << errors.text();

  // The fast backoff recorder replaces real sleeps so refused attempts retry quickly, and watch
  // ties it to the stream it counts for.
  auto recorder = brivex_test::fast_backoff();
  brivex_test::StreamGuard second(start_stream(sender.subscribe(), live->config,
                                               std::make_shared<audio::AtomicGain>(),
                                               recorder->sleeper()));
  recorder->watch(second.get());
  ASSERT_TRUE(
      errors.wait_for("Icecast: connection failed: Icecast rejected: HTTP/1.0 403 Forbidden", 15s))
      << errors.text();
  // The reply body text must be logged as well, not only the status line.
  EXPECT_TRUE(errors.wait_for("Mountpoint in use", 10s));

  // A mount nobody holds, so the refusal can come only from the password.
  auto wrong = live->config;
  wrong.mount = "/other";
  wrong.password = "wrong";
  auto recorder_wrong = brivex_test::fast_backoff();
  brivex_test::StreamGuard third(start_stream(std::move(receiver), wrong,
                                              std::make_shared<audio::AtomicGain>(),
                                              recorder_wrong->sleeper()));
  recorder_wrong->watch(third.get());
  // The expected text ends in CRLF, so the status line is logged together with its line ending.
  ASSERT_TRUE(errors.wait_for(
      "Icecast: connection failed: Icecast rejected: HTTP/1.0 401 Authentication Required\r\n", 5s))
      << errors.text();
  // Two attempts show that a 401 is retried, unlike the encoder failure tested below, which ends
  // the stream.
  ASSERT_TRUE(eventually(15s, [&] { return recorder_wrong->highest_attempt() >= 2; }));
  EXPECT_EQ(third->status(), StreamState::Reconnecting);
  // The refused sources must not disturb the one already holding the mount.
  EXPECT_EQ(first->status(), StreamState::Connected);

  EXPECT_TRUE(third.stop());
  EXPECT_TRUE(second.stop());
  EXPECT_TRUE(first.stop());
}

TEST(IcecastLive, AServerThatGoesAwayIsReconnectedOnceItIsBack) {
  auto live = live_server();
  ASSERT_TRUE(live) << live.error();
  // Down at first, so the waits have grown before the first connection.
  live->server.stop();
  auto [sender, receiver] = audio::make_broadcast();
  auto feeder = feed_tone(sender, 0.5F);
  // Real waits, shortened tenfold, so the retry keeps knocking while the server restarts.
  auto recorder = std::make_shared<brivex_test::BackoffRecorder>(
      [](std::chrono::milliseconds slice, std::uint32_t) {
        // Each planned wait is slept for a tenth of its length, so 2000 ms takes 200 ms, while the
        // recorder still logs the planned length checked at the end.
        return std::chrono::microseconds(slice) / 10;
      });
  StderrCapture errors;
  brivex_test::StreamGuard handle(start_stream(std::move(receiver), live->config,
                                               std::make_shared<audio::AtomicGain>(),
                                               recorder->sleeper()));
  recorder->watch(handle.get());
  // Three attempts against a stopped server mean the waits have grown before any connection was
  // made.
  ASSERT_TRUE(eventually(15s, [&] { return recorder->highest_attempt() >= 3; }));
  ASSERT_TRUE(live->server.restart());
  ASSERT_TRUE(live->server.wait_for_source("/live", 15s)) << errors.text();
  // The wait recorded at this index is the first one that belongs to the second outage.
  const std::size_t waits_before = recorder->waits().size();

  live->server.stop();
  // Stopping the server makes the next send fail, and that failure is what starts the
  // reconnection.
  ASSERT_TRUE(errors.wait_for("Icecast: write failed: ", 15s)) << errors.text();
  // The next attempt follows at once and counts from 1 again, already reconnecting.
  ASSERT_TRUE(errors.wait_for("Icecast: connecting (attempt 1)...", 10s, 2)) << errors.text();
  const auto text = errors.text();
  const auto failed_at = text.find("Icecast: write failed: ");
  // The first connecting line after the failure must be attempt 1, showing the counter was reset
  // and did not carry on from the first outage.
  EXPECT_EQ(text.find("Icecast: connecting", failed_at),
            text.find("Icecast: connecting (attempt 1)...", failed_at));
  ASSERT_TRUE(errors.wait_for("Icecast: connecting (attempt 2)...", 15s, 2));

  const auto restarted = live->server.restart();
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(live->server.wait_for_source("/live", 10s)) << errors.text();
  EXPECT_TRUE(eventually(10s, [&] { return handle->status() == StreamState::Connected; }));
  // A successful reconnection resets the attempt counter to 0.
  EXPECT_EQ(handle->attempts(), 0U);
  // 16 KiB is one second at 128 kbps, which is enough to show that audio flows again.
  auto mp3 = brivex_test::listen_to_mount(live->server.port(), "/live", 16 * 1024, 10s);
  EXPECT_TRUE(mp3) << mp3.error();
  EXPECT_TRUE(handle.stop());

  // Before the first connection the waits grew; after the write failure they start at 2 s again.
  const auto waits = recorder->waits();
  ASSERT_GE(waits.size(), waits_before + 1);
  EXPECT_EQ(waits[0].attempt, 1U);
  EXPECT_EQ(waits[0].state, StreamState::Idle);
  // Waits double per attempt: 2000 ms, then 4000 ms.
  EXPECT_EQ(waits[0].length, 2000ms);
  EXPECT_EQ(waits[1].length, 4000ms);
  const auto& after_failure = waits[waits_before];
  EXPECT_EQ(after_failure.attempt, 1U);
  EXPECT_EQ(after_failure.state, StreamState::Reconnecting);
  EXPECT_EQ(after_failure.length, 2000ms);
}

// A bitrate the encoder refuses must end in Failed after a successful connection, with no retry.
TEST(IcecastLive, AnUnsupportedBitrateFailsAfterConnecting) {
  auto live = live_server();
  ASSERT_TRUE(live) << live.error();
  auto [sender, receiver] = audio::make_broadcast();
  auto config = live->config;
  // The handshake accepts 100 kbps and only the encoder refuses it, as the logged sequence shows.
  config.bitrate = 100;
  StderrCapture errors;
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), config, std::make_shared<audio::AtomicGain>()));
  ASSERT_TRUE(eventually(15s, [&] { return handle->status() == StreamState::Failed; }));
  // Both lines in one string with a newline between them, so the encoder error must follow the
  // connect message directly.
  EXPECT_TRUE(errors.wait_for(
      "Icecast: connected\nIcecast: encoder init failed: Unsupported bitrate: 100 kbps\n", 1s))
      << errors.text();
  // No retry follows.
  std::this_thread::sleep_for(100ms);
  // A single connecting line after the pause shows that Failed is final.
  EXPECT_EQ(errors.count("Icecast: connecting"), 1U);
  EXPECT_TRUE(handle.stop());
}

// NaN, infinities and out-of-range samples, then a +400 dB gain, must neither break the connection
// nor produce encode or write errors.
TEST(IcecastLive, GarbageSamplesAndAHugeGainKeepTheStreamAlive) {
  auto live = live_server();
  ASSERT_TRUE(live) << live.error();
  auto [sender, receiver] = audio::make_broadcast();
  auto gain = std::make_shared<audio::AtomicGain>();
  StderrCapture errors;
  brivex_test::StreamGuard handle(start_stream(std::move(receiver), live->config, gain));
  ASSERT_TRUE(live->server.wait_for_source("/live", 15s)) << errors.text();

  constexpr float kInf = std::numeric_limits<float>::infinity();
  // NaN, both infinities and magnitudes far beyond the [-1, 1] sample range.
  const float poisons[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 1e20F, -1e20F};
  auto tone = std::make_shared<brivex_test::SineSource>(1000, 0.5F, kRate);
  auto count = std::make_shared<std::size_t>(0);
  {
    auto feeder = std::make_unique<FrameFeeder>(
        sender,
        [tone, count, poisons] {
          auto samples = tone->next(kFramesPerBlock);
          const std::size_t n = (*count)++;
          // Every third sample, starting at an offset that shifts with each block, becomes one of
          // the five poisons; block 7 starts at 7 % 3 = 1 and uses poisons[7 % 5 = 2], which is
          // -inf.
          for (std::size_t i = n % 3; i < samples.size(); i += 3) samples[i] = poisons[n % 5];
          return brivex_test::frame_of(std::move(samples));
        },
        5ms);
    std::this_thread::sleep_for(600ms);  // at unity gain
    // 400 dB is a factor of 10^20, so even the 0.5 tone reaches 5e19, and the 1e20 poison samples
    // overflow float to infinity.
    gain->set_db(400.0F);
    std::this_thread::sleep_for(600ms);
  }
  {
    // Each feeder stops when its scope ends, so the poisoned source and the clean one never feed
    // the broadcast at the same time.
    auto feeder = feed_tone(sender, 0.5F);  // a clean tone under the huge gain
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(handle->status(), StreamState::Connected);
  EXPECT_EQ(errors.count("Icecast: write failed"), 0U) << errors.text();
  EXPECT_EQ(errors.count("Icecast: encode error"), 0U);
  // One connecting line means the stream never dropped and reconnected during the abuse.
  EXPECT_EQ(errors.count("Icecast: connecting"), 1U);
  EXPECT_TRUE(live->server.wait_for_source("/live", 10s));
  EXPECT_TRUE(handle.stop());
}

}  // namespace
}  // namespace brivex_core::stream
