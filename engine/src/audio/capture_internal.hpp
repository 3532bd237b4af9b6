#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alsa_input.hpp"
#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/capture.hpp"

namespace brivex_core::audio {

// What start_capture opens and picks, from the device's defaults and the caller's choices.
struct CapturePlan {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint64_t> buffer_frames;  // empty: the layer's default buffering
  std::size_t left = 0;
  std::size_t right = 0;

  friend bool operator==(const CapturePlan&, const CapturePlan&) = default;
};

[[nodiscard]] CapturePlan plan_capture(const alsa::InputConfig& defaults,
                                       std::optional<ChannelPair> pair,
                                       std::optional<std::uint32_t> sample_rate,
                                       std::uint32_t buffer_ms);

// The capture's data callback: runs on the input layer's worker once per device read.
class CaptureSink {
 public:
  CaptureSink(BroadcastSender sender, std::shared_ptr<std::atomic<bool>> signal_seen,
              std::size_t channels, std::size_t left, std::size_t right, bool mono);

  // Converts the block, picks the stereo pair, notes the first signal and sends the frame.
  void on_input_data(const alsa::InputBlock& block);
  void operator()(const alsa::InputBlock& block) { on_input_data(block); }

 private:
  BroadcastSender sender_;
  std::shared_ptr<std::atomic<bool>> signal_seen_;
  std::size_t channels_;
  std::size_t left_;
  std::size_t right_;
  bool mono_;
  std::vector<float> converted_;  // reused: grows to the largest block, then stays
};

// The capture's error callback: one standard-error line per error, the first one kept.
void on_stream_error(CaptureErrorSlot& last_error, const std::string& description);

// Capture control threads still running (they are detached, so nobody else can tell).
[[nodiscard]] std::size_t live_capture_threads();

}  // namespace brivex_core::audio
