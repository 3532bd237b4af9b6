#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/gain.hpp"
#include "brivex_core/stream/stream_config.hpp"

namespace brivex_core::stream {

enum class StreamState : std::uint8_t { Idle = 0, Connected = 1, Reconnecting = 2, Failed = 3 };

// What the stream commands report: the three flags follow the status byte (Idle sets none).
struct StreamStatus {
  bool connected = false;
  bool reconnecting = false;
  bool failed = false;
  std::uint32_t attempt = 0;
};

// Sleeps one slice of a back-off wait. Tests pass their own to see the waits without taking them.
using BackoffSleeper = std::function<void(std::chrono::milliseconds)>;

namespace detail {
struct StreamShared;
}

// The running streamer. Dropping it without stop() leaves the thread to end on its own when the
// broadcast closes.
class StreamHandle {
 public:
  StreamHandle(StreamHandle&& other) noexcept;
  StreamHandle& operator=(StreamHandle&& other) noexcept;
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  ~StreamHandle();

  // Ends the thread and waits for it; "Stream thread panicked" if it died of an exception.
  std::expected<void, std::string> stop() &&;

  // Two separate atomic loads; a poll during a transition may pair a new state with an old count.
  [[nodiscard]] StreamState status() const;
  [[nodiscard]] std::uint32_t attempts() const;
  [[nodiscard]] StreamStatus status_snapshot() const;

 private:
  friend StreamHandle start_stream(audio::BroadcastReceiver, StreamConfig,
                                   std::shared_ptr<audio::AtomicGain>, BackoffSleeper) noexcept;
  StreamHandle(std::shared_ptr<detail::StreamShared> shared, std::thread thread);

  std::shared_ptr<detail::StreamShared> shared_;
  std::thread thread_;
};

// Starts the stream thread: it connects, encodes each frame of `receiver` with the current `gain`
// and reconnects with growing waits until stopped. Cannot fail; a thread that cannot be spawned
// ends the process.
[[nodiscard]] StreamHandle start_stream(audio::BroadcastReceiver receiver, StreamConfig config,
                                        std::shared_ptr<audio::AtomicGain> gain,
                                        BackoffSleeper sleeper = {}) noexcept;

}  // namespace brivex_core::stream
