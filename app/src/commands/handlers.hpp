#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "brivex_core/audio/devices.hpp"
#include "brivex_core/state/app_state.hpp"
#include "commands/results.hpp"

namespace brivex_studio_lib::commands {

// "Lock poisoned: {}" with the lock's own reason.
inline std::string poisoned(const std::string& reason) {
  return "Lock poisoned: " + reason;
}

// Arguments of `start_audio_capture` after decoding; absent and null are both nullopt.
struct CaptureArguments {
  std::string device_id;
  std::optional<bool> mono;
  std::optional<std::uint16_t> channel_left;
  std::optional<std::uint16_t> channel_right;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> buffer_ms;
};

using Unit = std::expected<void, std::string>;

// Capture, gain and levels. Each answers its value or the operator-facing text.
[[nodiscard]] std::expected<std::string, std::string> get_audio_devices_json();
[[nodiscard]] Unit start_audio_capture(brivex_core::state::AppState& state,
                                       const CaptureArguments& arguments);
[[nodiscard]] Unit stop_audio_capture(brivex_core::state::AppState& state);
void set_stream_gain(brivex_core::state::AppState& state, float db);
void set_record_gain(brivex_core::state::AppState& state, float db);
[[nodiscard]] std::expected<std::string, std::string> get_stream_levels_json(
    brivex_core::state::AppState& state);
[[nodiscard]] std::expected<std::string, std::string> get_record_levels_json(
    brivex_core::state::AppState& state);
[[nodiscard]] std::expected<CaptureHealth, std::string> get_capture_health(
    brivex_core::state::AppState& state);

// Stream and recording.
[[nodiscard]] Unit start_stream_cmd(brivex_core::state::AppState& state,
                                    brivex_core::stream::StreamConfig config);
[[nodiscard]] Unit start_recording_cmd(brivex_core::state::AppState& state,
                                       brivex_core::record::RecordingConfig config);
[[nodiscard]] std::expected<brivex_core::stream::StreamStatus, std::string> get_stream_status(
    brivex_core::state::AppState& state);
[[nodiscard]] std::expected<RecordingHealth, std::string> get_recording_health(
    brivex_core::state::AppState& state);
[[nodiscard]] Unit split_recording(brivex_core::state::AppState& state);

// The first half of the stop commands: the handle leaves its slot and the lock is released,
// so the join that follows never holds up a status poll or a new start.
[[nodiscard]] std::expected<brivex_core::stream::StreamHandle, std::string> take_stream(
    brivex_core::state::AppState& state);
[[nodiscard]] std::expected<brivex_core::record::RecordingHandle, std::string> take_recording(
    brivex_core::state::AppState& state);

}  // namespace brivex_studio_lib::commands
