#include <chrono>
#include <optional>
#include <utility>

#include "commands/handlers.hpp"

namespace brivex_studio_lib::commands {

namespace {

constexpr const char* kCaptureAlreadyRunning = "Capture already running";
constexpr const char* kNoCaptureRunning = "No capture running";
constexpr const char* kNoLevelMeterRunning = "No level meter running";
// How long a stop waits for the device to be closed. Closing takes a device read at most, so
// this is only reached by a device that hangs; the stop answers then all the same.
constexpr std::chrono::milliseconds kDeviceCloseWait{2000};

// Takes the meter out of its slot and stops it while the slot is still held, so no reader
// can find a meter that is half stopped.
Unit stop_meter(
    brivex_core::state::Guarded<std::optional<brivex_core::audio::LevelMeterHandle>>& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(poisoned(guard.error()));
  if (auto meter = std::exchange(**guard, std::nullopt)) std::move(*meter).stop();
  return {};
}

std::expected<std::string, std::string> read_levels(
    brivex_core::state::Guarded<std::optional<brivex_core::audio::LevelMeterHandle>>& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(poisoned(guard.error()));
  if (!**guard) return std::unexpected(std::string(kNoLevelMeterRunning));
  return (**guard)->levels->read_json();
}

}  // namespace

std::expected<std::string, std::string> get_audio_devices_json() {
  auto devices = brivex_core::audio::enumerate_input_devices();
  if (!devices) return std::unexpected(std::move(devices.error()));
  return brivex_core::audio::to_json(*devices);
}

Unit start_audio_capture(brivex_core::state::AppState& state, const CaptureArguments& arguments) {
  // The capture lock stays held across the whole start, the wait for the ready report included,
  // so a second start cannot slip in between.
  auto capture = state.capture.lock();
  if (!capture) return std::unexpected(poisoned(capture.error()));
  if (**capture) return std::unexpected(std::string(kCaptureAlreadyRunning));

  std::optional<std::pair<std::uint16_t, std::uint16_t>> pair;
  if (arguments.channel_left && arguments.channel_right) {
    pair.emplace(*arguments.channel_left, *arguments.channel_right);
  }
  auto handle =
      brivex_core::audio::start_capture(arguments.device_id, arguments.mono.value_or(false), pair,
                                        arguments.sample_rate, arguments.buffer_ms.value_or(0));
  if (!handle) return std::unexpected(std::move(handle.error()));

  auto stream_meter = brivex_core::audio::start_level_meter(handle->sender.subscribe(),
                                                            handle->channels, state.stream_gain);
  auto record_meter = brivex_core::audio::start_level_meter(handle->sender.subscribe(),
                                                            handle->channels, state.record_gain);
  {
    auto slot = state.stream_meter.lock();
    // Returning drops the new capture, which closes the broadcast and so ends both meters.
    if (!slot) return std::unexpected(poisoned(slot.error()));
    **slot = std::move(stream_meter);
  }
  {
    auto slot = state.record_meter.lock();
    if (!slot) return std::unexpected(poisoned(slot.error()));
    **slot = std::move(record_meter);
  }
  **capture = std::move(*handle);
  return {};
}

Unit stop_audio_capture(brivex_core::state::AppState& state) {
  // One lock at a time: stream meter, record meter, then the capture.
  if (auto stopped = stop_meter(state.stream_meter); !stopped) return stopped;
  if (auto stopped = stop_meter(state.record_meter); !stopped) return stopped;
  std::optional<brivex_core::audio::CaptureHandle> handle;
  {
    auto capture = state.capture.lock();
    if (!capture) return std::unexpected(poisoned(capture.error()));
    if (!**capture) return std::unexpected(std::string(kNoCaptureRunning));
    handle = std::exchange(**capture, std::nullopt);
  }
  // Dropping the handle ends the capture; its control thread then closes the device. The answer
  // waits for that, so a start right after it (a configuration change restarts capture so)
  // finds a device that opens only once free again.
  (void)brivex_core::audio::stop_capture_and_wait(std::move(*handle), kDeviceCloseWait);
  return {};
}

void set_stream_gain(brivex_core::state::AppState& state, float db) {
  state.stream_gain->set_db(db);
}

void set_record_gain(brivex_core::state::AppState& state, float db) {
  state.record_gain->set_db(db);
}

std::expected<std::string, std::string> get_stream_levels_json(
    brivex_core::state::AppState& state) {
  return read_levels(state.stream_meter);
}

std::expected<std::string, std::string> get_record_levels_json(
    brivex_core::state::AppState& state) {
  return read_levels(state.record_meter);
}

std::expected<CaptureHealth, std::string> get_capture_health(brivex_core::state::AppState& state) {
  auto capture = state.capture.lock();
  if (!capture) return std::unexpected(poisoned(capture.error()));
  CaptureHealth health;
  if (const auto& handle = **capture) {
    health.capturing = true;
    health.signal_present = handle->signal_seen->load();
    // A poisoned error slot reads as no error rather than failing the health poll.
    if (auto error = handle->last_error->lock()) health.error = **error;
  }
  return health;
}

}  // namespace brivex_studio_lib::commands
