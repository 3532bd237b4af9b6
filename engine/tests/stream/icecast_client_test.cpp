// The source client against a loopback peer that plays the server's side of the handshake, so
// the bytes on the wire and the failure paths can be checked exactly.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/stream/encoder.hpp"
#include "brivex_core/stream/icecast.hpp"
#include "loopback_peer.hpp"
#include "stalling_peers.hpp"
#include "stderr_capture.hpp"
#include "stream_test_support.hpp"
#include "tone_feeder.hpp"

namespace brivex_core::stream {
namespace {

using namespace std::chrono_literals;
using brivex_test::eventually;
using brivex_test::LoopbackPeer;
using brivex_test::StderrCapture;
using Bytes = std::vector<std::uint8_t>;

// The smallest accepting reply, a 200 status line and an empty header block, after which the
// client goes on air.
constexpr std::string_view kAccept = "HTTP/1.0 200 OK\r\n\r\n";

std::shared_ptr<audio::AtomicGain> unity_gain() {
  return std::make_shared<audio::AtomicGain>();
}

// What the client should send for `frames` at `gain`: encoded on the spot with the same guard.
Bytes expected_stream(const std::vector<std::vector<float>>& frames, float gain, bool with_tail) {
  // A fresh encoder at 48 kHz stereo and 128 kbps, the settings in the expected request, gets the
  // same prepared samples as the client. The test relies on LAME producing identical bytes from
  // identical input.
  auto encoder = Mp3Encoder::create(48000, 2, 128);
  Bytes out;
  for (const auto& frame : frames) {
    std::vector<float> prepared;
    for (const float value : frame) {
      // Mirrors the client's guard: multiply only away from unity, then write 0 for non-finite
      // values and clamp to ±64. For example, 1e20 at gain 2 becomes 64, and NaN becomes 0.
      const float scaled = audio::is_unity_gain(gain) ? value : value * gain;
      prepared.push_back(!std::isfinite(scaled) ? 0.0F : std::clamp(scaled, -64.0F, 64.0F));
    }
    auto bytes = encoder->encode(prepared);
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  // The tail is the flush output, which the client sends only when stopped, not when the broadcast
  // closes.
  if (with_tail) {
    auto tail = encoder->flush();
    out.insert(out.end(), tail->begin(), tail->end());
  }
  return out;
}

TEST(IcecastClient, SendsTheRequestThenExactlyTheEncodedFramesAndTheTailOnStop) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float gain;
    float poison;  // written into one sample of every tenth frame; 0 leaves the tone clean
  };
  const Case cases[] = {
      {"unity", 1.0F, 0.0F},
      {"half gain", 0.5F, 0.0F},
      {"unity with NaN", 1.0F, kNaN},
      {"gain with 1e20", 2.0F, 1e20F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPeer peer{std::string(kAccept)};
    auto config = brivex_test::loopback_config(peer.port());
    // An empty password and a name with CR LF test the request. The Authorization line must carry
    // the value for that user with an empty password, and the CR and the LF must each become a
    // space, giving "Night  Desk".
    config.password = "";
    config.name = "Night\r\nDesk";

    auto [sender, receiver] = audio::make_broadcast();
    brivex_test::SineSource tone(1000, 0.5F, 48000);
    std::vector<std::vector<float>> frames;
    // All 150 frames are queued before the stream starts, so the whole body is known in advance.
    // In the poisoned cases, sample 7 of every tenth frame is replaced.
    for (int i = 0; i < 150; ++i) {
      frames.push_back(tone.next(480));
      if (c.poison != 0.0F && i % 10 == 0) frames.back()[7] = c.poison;
      sender.send(brivex_test::frame_of(frames.back()));
    }
    auto gain = std::make_shared<audio::AtomicGain>(c.gain);
    StderrCapture errors;
    brivex_test::StreamGuard handle(start_stream(std::move(receiver), config, gain));

    // The wait uses the body without the tail, since the tail can only exist after the stop.
    const Bytes body = expected_stream(frames, c.gain, false);
    ASSERT_TRUE(peer.wait_for_bytes(body.size(), 15s)) << errors.text();
    EXPECT_EQ(handle->status(), StreamState::Connected);
    // attempts() stays 0 after a first connect that succeeds; the time-out test below sees 1 after
    // one failed try.
    EXPECT_EQ(handle->attempts(), 0U);
    EXPECT_EQ(peer.request(),
              "SOURCE /live ICE/1.0\r\n"
              "Authorization: Basic c291cmNlOg==\r\n"
              "Content-Type: audio/mpeg\r\n"
              "ice-name: Night  Desk\r\n"
              "ice-public: 0\r\n"
              "ice-bitrate: 128\r\n"
              "\r\n");

    // The stop must flush the encoder and send the tail before closing, so the peer ends up
    // holding the body followed by the flush output.
    EXPECT_TRUE(handle.stop());
    ASSERT_TRUE(peer.wait_for_close(10s));
    const Bytes with_tail = expected_stream(frames, c.gain, true);
    EXPECT_GT(with_tail.size(), body.size());
    EXPECT_EQ(peer.stream_bytes(), with_tail);
    EXPECT_TRUE(errors.wait_for("Icecast: connecting (attempt 1)...\nIcecast: connected\n", 10s));
  }
}

TEST(IcecastClient, ARefusalIsReportedWithTheWholeReplyAndRetried) {
  // "200" in a header must not pass for success.
  const std::string reply = "HTTP/1.0 401 Unauthorized\r\nContent-Length: 200\r\n\r\nnope";
  LoopbackPeer peer{reply};
  auto recorder = brivex_test::fast_backoff();
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  brivex_test::StreamGuard handle(start_stream(std::move(receiver),
                                               brivex_test::loopback_config(peer.port()),
                                               unity_gain(), recorder->sleeper()));
  // watch lets the recorder read the handle's state at each slice of a wait; the back-off test
  // below checks that state.
  recorder->watch(handle.get());

  // The failure line carries the whole reply, headers and body included. The recorder's sleeper
  // runs the back-off waits, so attempt 2 follows without the real 2 s.
  EXPECT_TRUE(errors.wait_for("Icecast: connection failed: Icecast rejected: " + reply + "\n", 15s))
      << errors.text();
  ASSERT_TRUE(errors.wait_for("Icecast: connecting (attempt 2)...", 15s));
  // Between attempts, a status of Reconnecting shows the refusal is treated as retryable.
  EXPECT_TRUE(eventually(10s, [&] { return handle->status() == StreamState::Reconnecting; }));
  EXPECT_EQ(errors.count("Icecast: connected"), 0U);
  EXPECT_TRUE(handle.stop());
}

TEST(IcecastClient, AServerThatNeverAnswersFailsTheReadAfterFiveSeconds) {
  // The peer accepts but never replies, so the reply read runs into its 5 s time-out, which
  // surfaces as os error 11.
  LoopbackPeer peer{std::nullopt};
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  const auto started = std::chrono::steady_clock::now();
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), brivex_test::loopback_config(peer.port()), unity_gain()));
  ASSERT_TRUE(errors.wait_for("Icecast: connection failed: Read response: ", 15s));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 7500ms);  // room for a loaded machine
  EXPECT_EQ(errors.count("Icecast: connection failed: Read response: Resource temporarily "
                         "unavailable (os error 11)\n"),
            1U)
      << errors.text();
  // After one failed first attempt the status is Idle, not Reconnecting: the back-off test shows
  // that the wait after attempt 1 runs in Idle.
  EXPECT_EQ(handle->status(), StreamState::Idle);
  EXPECT_EQ(handle->attempts(), 1U);
  EXPECT_TRUE(handle.stop());
}

TEST(IcecastClient, TheStatusLineIsReadToItsEndAcrossSegments) {
  struct Case {
    const char* what;
    std::vector<std::string> parts;
    std::string failure;  // the connect failure expected; empty for a stream that goes on air
  };
  // 600 bytes with no line end: the client judges the first line by at most 512 bytes, and the
  // refusal quotes exactly those.
  const std::string long_line(600, 'x');
  const Case cases[] = {
      {"accepted in two writes", {"HTTP/1.0 2", "00 OK\r\n\r\n"}, ""},
      {"accepted in three writes", {"ICE/1.0 ", "20", "0 OK\r\n\r\n"}, ""},
      {"refused in two writes, reported whole",
       {"HTTP/1.0 40", "1 Unauthorized\r\n\r\n"},
       "Icecast rejected: HTTP/1.0 401 Unauthorized\r\n\r\n"},
      {"a first line longer than 512 bytes, judged by its first 512",
       {long_line},
       "Icecast rejected: " + long_line.substr(0, 512)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each part is written separately, so the client must keep reading across segments until the
    // status line ends.
    LoopbackPeer peer{c.parts};
    auto recorder = brivex_test::fast_backoff();
    auto [sender, receiver] = audio::make_broadcast();
    StderrCapture errors;
    brivex_test::StreamGuard handle(start_stream(std::move(receiver),
                                                 brivex_test::loopback_config(peer.port()),
                                                 unity_gain(), recorder->sleeper()));
    recorder->watch(handle.get());
    if (c.failure.empty()) {
      EXPECT_TRUE(eventually(15s, [&] { return handle->status() == StreamState::Connected; }))
          << errors.text();
      EXPECT_EQ(errors.count("connection failed"), 0U);
    } else {
      EXPECT_TRUE(errors.wait_for("Icecast: connection failed: " + c.failure + "\n", 15s))
          << errors.text();
    }
    EXPECT_TRUE(handle.stop());
  }
}

TEST(IcecastClient, AStatusLineLeftUnfinishedIsJudgedAfterTheReplyTimeOut) {
  // Part of a status line and then silence. After the 5 s reply time-out the client judges what it
  // has, and because that is not a complete 200 line it reports a rejection quoting the bytes it
  // received.
  LoopbackPeer peer{std::vector<std::string>{"HTTP/1.0 2"}};
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  const auto started = std::chrono::steady_clock::now();
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), brivex_test::loopback_config(peer.port()), unity_gain()));
  ASSERT_TRUE(errors.wait_for("Icecast: connection failed: ", 15s));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 7500ms);
  EXPECT_EQ(errors.count("Icecast: connection failed: Icecast rejected: HTTP/1.0 2\n"), 1U)
      << errors.text();
  EXPECT_TRUE(handle.stop());
}

// Each phase a stream can be in when the operator stops it, held there by a loopback peer.
TEST(IcecastClient, StopEndsTheStreamPromptlyInEveryPhase) {
  struct Phase {
    const char* what;
    // The peer (kept alive for the case) and the config that leads the stream to it.
    std::function<std::pair<std::shared_ptr<void>, StreamConfig>()> arrange;
    const char* reached;  // the diagnostic that shows the stream is in the phase
    // settle is measured from the moment the phase's diagnostic appears.
    std::chrono::milliseconds settle = 300ms;  // from then until well inside the phase
    // Far below what the phase lasts when a stop does not cut it short (a 2 s back-off, 5 and
    // 10 s time-outs), yet with room for a loaded machine under a sanitizer.
    std::chrono::milliseconds limit = 1s;
  };
  const Phase phases[] = {
      {"connect, the server's accept queue full",
       [] {
         // A listener with a full accept queue leaves the TCP connect pending, which holds the
         // stream in the connect phase.
         auto peer = std::make_shared<brivex_test::FullBacklogListener>();
         return std::pair{std::shared_ptr<void>(peer), brivex_test::loopback_config(peer->port())};
       },
       "Icecast: connecting (attempt 1)..."},
      {"request write, the server reads nothing",
       [] {
         auto peer = std::make_shared<brivex_test::SilentListener>(true);
         auto config = brivex_test::loopback_config(peer->port());
         // Twice what the client's socket buffer can grow to; building it takes a moment.
         config.name.assign(8U << 20U, 'n');
         return std::pair{std::shared_ptr<void>(peer), config};
       },
       // Building the 8 MiB request is work a stop cannot cut, and under ThreadSanitizer on a
       // loaded machine it took over 5 s; the write then blocks for 10 s more.
       "Icecast: connecting (attempt 1)...", 1s, 8s},
      {"reply read, the server never answers",
       [] {
         auto peer = std::make_shared<brivex_test::SilentListener>();
         return std::pair{std::shared_ptr<void>(peer), brivex_test::loopback_config(peer->port())};
       },
       "Icecast: connecting (attempt 1)..."},
      {"back-off after a refused connect",
       [] {
         // A refused port makes the connect fail at once, so the stream sits in the 2 s back-off
         // after attempt 1.
         auto peer = std::make_shared<brivex_test::RefusingPort>();
         return std::pair{std::shared_ptr<void>(peer), brivex_test::loopback_config(peer->port())};
       },
       "Icecast: connection failed: "},
      {"streaming",
       [] {
         auto peer = std::make_shared<LoopbackPeer>(std::string(kAccept));
         return std::pair{std::shared_ptr<void>(peer), brivex_test::loopback_config(peer->port())};
       },
       "Icecast: connected"},
  };
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.what);
    // Holding the peer as shared_ptr<void> lets each phase keep a different listener type alive
    // until its case ends.
    auto [peer, config] = phase.arrange();
    auto [sender, receiver] = audio::make_broadcast();
    brivex_test::SineSource tone(1000, 0.5F, 48000);
    brivex_test::FrameFeeder feeder(
        sender, [&tone] { return brivex_test::frame_of(tone.next(480)); }, 10ms);
    StderrCapture errors;
    brivex_test::StreamGuard handle(start_stream(std::move(receiver), config, unity_gain()));
    ASSERT_TRUE(errors.wait_for(phase.reached, 15s)) << errors.text();
    std::this_thread::sleep_for(phase.settle);
    // Failures are counted before the stop, so the check after it can show that the stop added
    // none.
    const std::size_t failures = errors.count("connection failed");

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(handle.stop());
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, phase.limit);
    // The stop time is printed per phase for the test log; only the limit is asserted.
    std::cout << "stop during " << phase.what << ": "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0
              << " ms\n";
    // A stop is not a failed connection.
    EXPECT_EQ(errors.count("connection failed"), failures) << errors.text();
  }
}

TEST(IcecastClient, AMountWithControlCharactersIsRefusedBeforeConnecting) {
  LoopbackPeer peer{std::string(kAccept)};
  auto config = brivex_test::loopback_config(peer.port());
  // CR LF in the mount would add a line to the request, so the client must refuse the mount before
  // opening any socket; the peer therefore sees 0 connections.
  config.mount = "/live\r\nX-Injected: 1";
  auto recorder = brivex_test::fast_backoff();
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), config, unity_gain(), recorder->sleeper()));
  recorder->watch(handle.get());

  // Reaching attempt 3 means at least two refusals went through the back-off. The failure text
  // shows CR and LF escaped as \r and \n.
  ASSERT_TRUE(errors.wait_for("Icecast: connecting (attempt 3)...", 15s)) << errors.text();
  EXPECT_GE(errors.count("Icecast: connection failed: Invalid mount: /live\\r\\nX-Injected: 1\n"),
            2U);
  // The refusal takes the normal back-off path.
  EXPECT_TRUE(eventually(10s, [&] { return handle->status() == StreamState::Reconnecting; }));
  EXPECT_TRUE(handle.stop());
  EXPECT_EQ(peer.connections(), 0);
}

TEST(IcecastClient, BackoffWaitsGrowToThirtySecondsInSlicesOfAtMost200Ms) {
  brivex_test::RefusingPort refusing;
  auto recorder = brivex_test::fast_backoff();
  auto [sender, receiver] = audio::make_broadcast();
  // A closed broadcast is only seen after a handshake, so it does not end the retries.
  { auto dropped = std::move(sender); }
  StderrCapture errors;
  brivex_test::StreamGuard handle(start_stream(std::move(receiver),
                                               brivex_test::loopback_config(refusing.port()),
                                               unity_gain(), recorder->sleeper()));
  recorder->watch(handle.get());
  // Attempt 8 begins only after the seventh wait has ended, so all seven waits checked below are
  // complete.
  ASSERT_TRUE(eventually(10s, [&] { return recorder->highest_attempt() >= 8; }));
  EXPECT_TRUE(handle.stop());

  std::map<std::uint32_t, std::int64_t> waited_ms;
  for (const auto& slice : recorder->slices()) {
    // Each slice is positive and at most 200 ms. The slices for each attempt add up exactly to its
    // wait: 2, 4, 8 and 16 s, then capped at 30 s.
    EXPECT_LE(slice.length, 200ms);
    EXPECT_GT(slice.length, 0ms);
    waited_ms[slice.attempt] += slice.length.count();
    // The wait after the first attempt runs in Idle and every later one in Reconnecting.
    EXPECT_EQ(slice.state, slice.attempt == 1 ? StreamState::Idle : StreamState::Reconnecting)
        << "attempt " << slice.attempt;
  }
  const std::int64_t expected[] = {2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (std::uint32_t attempt = 1; attempt <= 7; ++attempt) {
    EXPECT_EQ(waited_ms[attempt], expected[attempt - 1]) << "after attempt " << attempt;
  }
  for (std::uint32_t attempt = 1; attempt <= 8; ++attempt) {
    EXPECT_EQ(errors.count("Icecast: connecting (attempt " + std::to_string(attempt) + ")...\n"),
              1U);
  }
  // At least 7 refusals are required; the eighth attempt's failure may or may not be printed
  // before the stop.
  EXPECT_GE(errors.count("Icecast: connection failed: TCP connect to 127.0.0.1:" +
                         std::to_string(refusing.port()) + ": Connection refused (os error 111)\n"),
            7U);
  EXPECT_EQ(errors.count("broadcast channel closed"), 0U);
}

TEST(IcecastClient, StopDuringALongWaitReturnsPromptly) {
  brivex_test::RefusingPort refusing;
  // Fast through the short waits, then real slices once the 30 s waits begin.
  auto recorder = std::make_shared<brivex_test::BackoffRecorder>(
      [](std::chrono::milliseconds slice, std::uint32_t attempt) {
        // The slices after attempts 1 to 4 take 200 µs each. From attempt 5 on, a slice sleeps its
        // full length, so the 30 s wait runs at real speed.
        return attempt >= 5 ? std::chrono::microseconds(slice) : std::chrono::microseconds(200);
      });
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  brivex_test::StreamGuard handle(start_stream(std::move(receiver),
                                               brivex_test::loopback_config(refusing.port()),
                                               unity_gain(), recorder->sleeper()));
  recorder->watch(handle.get());
  ASSERT_TRUE(eventually(10s, [&] { return recorder->highest_attempt() >= 5; }));
  std::this_thread::sleep_for(250ms);  // well inside the 30 s wait

  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(handle.stop());
  // The stop returns within 3 s of a 30 s wait, so the wait ends early on stop; no attempt 6 is
  // ever started.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);  // of a 30 s wait
  EXPECT_EQ(errors.count("Icecast: connecting (attempt 6)"), 0U);
}

TEST(IcecastClient, AThreadThatDiesOfAnExceptionIsReportedByStop) {
  brivex_test::RefusingPort refusing;
  auto [sender, receiver] = audio::make_broadcast();
  StderrCapture errors;
  // The sleeper throws on its first call, which ends the stream thread with an exception during
  // the first back-off.
  auto dies = [](std::chrono::milliseconds) { throw std::runtime_error("sleeper gave up"); };
  brivex_test::StreamGuard handle(start_stream(
      std::move(receiver), brivex_test::loopback_config(refusing.port()), unity_gain(), dies));
  ASSERT_TRUE(errors.wait_for("Icecast: connection failed: ", 15s));
  // The failure line comes right before the first wait, whose first slice throws.
  std::this_thread::sleep_for(200ms);
  const auto stopped = handle.stop();
  // stop reports the thread's death as an error rather than as success.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stream thread panicked");
}

TEST(IcecastClient, ClosedBroadcastEndsAConnectedStreamIdleAfterTheHeldFrames) {
  LoopbackPeer peer{std::string(kAccept)};
  auto [sender, receiver] = audio::make_broadcast();
  // More frames than the broadcast holds: the client, polling only once connected, lags first.
  brivex_test::SineSource tone(1000, 0.5F, 48000);
  std::vector<std::vector<float>> held;
  for (int i = 0; i < 600; ++i) {
    auto frame = tone.next(480);
    // Of the 600 frames, the client gets only the last 512; the first 88 are dropped as lag, and
    // the diagnostic counts them.
    if (i >= 88) held.push_back(frame);
    sender.send(brivex_test::frame_of(std::move(frame)));
  }
  { auto dropped = std::move(sender); }
  StderrCapture errors;
  brivex_test::StreamGuard handle(
      start_stream(std::move(receiver), brivex_test::loopback_config(peer.port()), unity_gain()));

  ASSERT_TRUE(errors.wait_for("Icecast: broadcast channel closed\n", 15s)) << errors.text();
  EXPECT_EQ(errors.count("Icecast: lagged, dropped 88 frames\n"), 1U);
  // A closed broadcast leaves the stream Idle, not Reconnecting or Failed.
  EXPECT_TRUE(eventually(10s, [&] { return handle->status() == StreamState::Idle; }));
  // Every held frame went out; no tail, since nobody stopped the stream.
  const Bytes body = expected_stream(held, 1.0F, false);
  ASSERT_TRUE(peer.wait_for_bytes(body.size(), 10s));
  EXPECT_EQ(peer.stream_bytes(), body);
  // The slot's duplicate keeps the connection open until stop.
  EXPECT_FALSE(peer.wait_for_close(100ms));
  EXPECT_TRUE(handle.stop());
  EXPECT_TRUE(peer.wait_for_close(10s));
}

TEST(IcecastClient, HandleReportsStatusForTheCommands) {
  LoopbackPeer peer{std::string(kAccept)};
  auto [sender, receiver] = audio::make_broadcast();
  auto config = brivex_test::loopback_config(peer.port());
  // 100 kbps is outside the encoder's accepted set, so the stream ends in Failed with attempt
  // still 0.
  config.bitrate = 100;
  StderrCapture errors;
  brivex_test::StreamGuard handle(start_stream(std::move(receiver), config, unity_gain()));
  ASSERT_TRUE(eventually(15s, [&] { return handle->status() == StreamState::Failed; }));
  // The snapshot copies the state's flags in one read; for Failed, only failed is set.
  const StreamStatus status = handle->status_snapshot();
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(status.reconnecting);
  EXPECT_TRUE(status.failed);
  EXPECT_EQ(status.attempt, 0U);
  EXPECT_TRUE(handle.stop());
}

}  // namespace
}  // namespace brivex_core::stream
