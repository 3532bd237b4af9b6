#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/stop_channel.hpp"
#include "brivex_core/state/guarded.hpp"

namespace brivex_core::audio {

// The first run-time stream error of a capture, if any. A holder that failed inside poisons it.
using CaptureErrorSlot = state::Guarded<std::optional<std::string>>;

// Set by a capture's control thread once it has closed the device and released everything.
class DeviceClosedSignal {
 public:
  void set();
  // True once set; waits at most `limit`.
  [[nodiscard]] bool wait_for(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
};

// A running capture. It has no stop operation: dropping it stops the capture. The drop returns
// at once; the capture's own thread then closes the device, and only then does the broadcast
// close, after every consumer has drained what is held for it.
struct CaptureHandle {
  BroadcastSender sender;
  std::shared_ptr<std::atomic<bool>> signal_seen;
  std::shared_ptr<CaptureErrorSlot> last_error;
  StopSender stop_sender;
  // Lets a caller that drops the handle wait until the device is free for the next opener.
  std::shared_ptr<DeviceClosedSignal> device_closed;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 2;
};

// Drops `handle`, which stops the capture, and waits until its control thread has closed the
// device, at most `limit`. True when the device was closed in time.
[[nodiscard]] bool stop_capture_and_wait(CaptureHandle handle, std::chrono::milliseconds limit);

// Zero-based source channels feeding the left and right output.
using ChannelPair = std::pair<std::uint16_t, std::uint16_t>;

// Opens `device_id` (the exact name the device listing reports) and starts capturing into a new
// broadcast of stereo frames. Blocks until the stream plays or the attempt has failed.
[[nodiscard]] std::expected<CaptureHandle, std::string> start_capture(
    const std::string& device_id, bool mono, std::optional<ChannelPair> pair,
    std::optional<std::uint32_t> sample_rate, std::uint32_t buffer_ms);

// The stereo block taken from an interleaved block of `channels` channels: `left` and `right`
// pick the source channels (missing ones read 0.0), `mono` puts their average on both sides.
[[nodiscard]] std::vector<float> extract_pair(std::span<const float> samples, std::size_t channels,
                                              std::size_t left, std::size_t right, bool mono);

}  // namespace brivex_core::audio
