#include <utility>

#include "commands/handlers.hpp"

namespace brivex_studio_lib::commands {

namespace {

// An em dash (U+2014) between the two halves.
constexpr const char* kNoCapture = "No audio capture running \u2014 start capture first";
constexpr const char* kStreamAlreadyRunning = "Stream already running";
constexpr const char* kRecordingAlreadyRunning = "Recording already running";
constexpr const char* kNoStreamRunning = "No stream running";
constexpr const char* kNoRecordingRunning = "No recording running";

template <typename Handle>
std::expected<Handle, std::string> take(brivex_core::state::Guarded<std::optional<Handle>>& slot,
                                        const char* none_text) {
  std::optional<Handle> handle;
  {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(poisoned(guard.error()));
    handle = std::exchange(**guard, std::nullopt);
  }
  if (!handle) return std::unexpected(std::string(none_text));
  return std::move(*handle);
}

using CaptureGuard =
    brivex_core::state::Guarded<std::optional<brivex_core::audio::CaptureHandle>>::Guard;

// Locks the capture slot and takes a receiver for a new output, writing the broadcast's rate and
// channel count (always interleaved stereo, whatever the page sent) into its config. The caller
// keeps the guard: the capture slot stays held across the output's start.
template <typename Config>
std::expected<std::pair<CaptureGuard, brivex_core::audio::BroadcastReceiver>, std::string>
subscribe_output(brivex_core::state::AppState& state, Config& config) {
  auto capture = state.capture.lock();
  if (!capture) return std::unexpected(poisoned(capture.error()));
  if (!**capture) return std::unexpected(std::string(kNoCapture));
  auto receiver = (*capture)->value().sender.subscribe();
  config.sample_rate = (*capture)->value().sample_rate;
  config.channels = (*capture)->value().channels;
  return std::pair{std::move(*capture), std::move(receiver)};
}

}  // namespace

Unit start_stream_cmd(brivex_core::state::AppState& state,
                      brivex_core::stream::StreamConfig config) {
  // Capture first, then the stream slot; both stay held across the engine start.
  auto subscribed = subscribe_output(state, config);
  if (!subscribed) return std::unexpected(std::move(subscribed.error()));
  auto& [capture, receiver] = *subscribed;
  auto stream = state.stream.lock();
  if (!stream) return std::unexpected(poisoned(stream.error()));
  if (**stream) return std::unexpected(std::string(kStreamAlreadyRunning));
  **stream =
      brivex_core::stream::start_stream(std::move(receiver), std::move(config), state.stream_gain);
  return {};
}

Unit start_recording_cmd(brivex_core::state::AppState& state,
                         brivex_core::record::RecordingConfig config) {
  auto subscribed = subscribe_output(state, config);
  if (!subscribed) return std::unexpected(std::move(subscribed.error()));
  auto& [capture, receiver] = *subscribed;
  auto recording = state.recording.lock();
  if (!recording) return std::unexpected(poisoned(recording.error()));
  if (**recording) return std::unexpected(std::string(kRecordingAlreadyRunning));
  auto handle = brivex_core::record::start_recording(std::move(receiver), std::move(config),
                                                     state.record_gain);
  if (!handle) return std::unexpected(std::move(handle.error()));
  **recording = std::move(*handle);
  return {};
}

std::expected<brivex_core::stream::StreamStatus, std::string> get_stream_status(
    brivex_core::state::AppState& state) {
  auto stream = state.stream.lock();
  if (!stream) return std::unexpected(poisoned(stream.error()));
  if (const auto& handle = **stream) return handle->status_snapshot();
  return brivex_core::stream::StreamStatus{};
}

std::expected<RecordingHealth, std::string> get_recording_health(
    brivex_core::state::AppState& state) {
  auto recording = state.recording.lock();
  if (!recording) return std::unexpected(poisoned(recording.error()));
  RecordingHealth health;
  if (const auto& handle = **recording) {
    health.active = true;
    // The recorder's current problem, or a loss of audio that is still recent.
    health.error = handle->health_error();
  }
  return health;
}

Unit split_recording(brivex_core::state::AppState& state) {
  auto recording = state.recording.lock();
  if (!recording) return std::unexpected(poisoned(recording.error()));
  if (!**recording) return std::unexpected(std::string(kNoRecordingRunning));
  // The recorder swaps the flag back once per turn, so two requests before it looks split once.
  (*recording)->value().split_flag().exchange(true);
  return {};
}

std::expected<brivex_core::stream::StreamHandle, std::string> take_stream(
    brivex_core::state::AppState& state) {
  return take(state.stream, kNoStreamRunning);
}

std::expected<brivex_core::record::RecordingHandle, std::string> take_recording(
    brivex_core::state::AppState& state) {
  return take(state.recording, kNoRecordingRunning);
}

}  // namespace brivex_studio_lib::commands
