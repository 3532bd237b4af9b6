/*
 * Routes a page's named call to its handler and makes sure each accepted call gets exactly one
 * answer. invoke_handler checks the name against kCommandNames and wraps the responder in
 * OnceResponder for the two stop commands and pick_folder, which it sends to the task pools. It
 * runs every other command synchronously through run_sync and turns any exception into an error
 * answer. run_sync decodes arguments with an ArgumentReader, and null_or_error and json_or_error
 * turn handler results into JSON text or "null"; names it does not match fall through to the
 * persistence commands.
 */
#include "commands/dispatcher.hpp"

#include <array>
#include <exception>
#include <utility>

#include "brivex_core/state/utf8.hpp"
#include "commands/arguments.hpp"
#include "commands/handlers.hpp"
#include "commands/json_text.hpp"
#include "commands/open_folder.hpp"
#include "commands/persistence_commands.hpp"

namespace brivex_studio_lib::commands {

namespace {

// is_command searches this list linearly; any listed name that run_sync does not match goes on to
// run_persistence_command.
constexpr std::array<std::string_view, 25> kCommandNames = {
    "get_audio_devices",  "start_audio_capture", "stop_audio_capture",   "set_stream_gain",
    "set_record_gain",    "get_stream_levels",   "get_record_levels",    "get_capture_health",
    "start_stream_cmd",   "stop_stream_cmd",     "get_stream_status",    "start_recording_cmd",
    "stop_recording_cmd", "split_recording",     "get_recording_health", "pick_folder",
    "open_folder",        "load_session_cmd",    "save_session_cmd",     "load_station_cmd",
    "save_station_cmd",   "clear_station_cmd",   "load_auth_cmd",        "save_auth_cmd",
    "clear_auth_cmd"};

// The answer text for a command that succeeds with no value, and for a cancelled folder pick.
constexpr const char* kNull = "null";
constexpr const char* kPickerTitle = "Choose a recordings folder";
constexpr const char* kPickerFailed = "Folder picker failed: ";
constexpr const char* kPickerChannelClosed = "channel closed";
constexpr const char* kStopFailed = "Stop task failed: ";
constexpr const char* kStopDropped = "the job was dropped before it ran";

// Holds a responder and answers through it exactly once. Destroyed unanswered (a pool that
// drops a job, a chooser that ends without an answer), it answers `if_dropped` instead.
class OnceResponder {
 public:
  OnceResponder(Responder responder, std::string if_dropped)
      : responder_(std::move(responder)), if_dropped_(std::move(if_dropped)) {}
  OnceResponder(OnceResponder&&) = default;
  // Copying and move assignment are deleted, so a held responder only moves into new holders, as
  // the lambda captures do.
  OnceResponder& operator=(OnceResponder&&) = delete;
  OnceResponder(const OnceResponder&) = delete;
  OnceResponder& operator=(const OnceResponder&) = delete;
  // Answers the drop text only if no answer went out; exchange clears responder_ before the call,
  // so the responder can never run twice.
  ~OnceResponder() {
    if (responder_) std::exchange(responder_, nullptr)(std::unexpected(if_dropped_));
  }

  // Only the first call answers; later calls find responder_ cleared and do nothing.
  void operator()(Answer answer) {
    if (responder_) std::exchange(responder_, nullptr)(std::move(answer));
  }

 private:
  Responder responder_;
  std::string if_dropped_;
};

// Turns a void result into the JSON answer "null", or passes its error text through.
Answer null_or_error(const Unit& result) {
  if (!result) return std::unexpected(result.error());
  return std::string(kNull);
}

// Converts a value result with to_json_text; the error text passes through unchanged.
template <typename T, typename ToJson>
Answer json_or_error(std::expected<T, std::string>&& result, ToJson&& to_json_text) {
  if (!result) return std::unexpected(std::move(result.error()));
  return to_json_text(*result);
}

// Rethrows to recover a message: a std::exception gives its what() text, and anything else gives
// "unknown failure".
std::string describe_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

CommandDispatcher::CommandDispatcher(brivex_core::state::AppState& state,
                                     std::shared_ptr<TaskPools> pools,
                                     std::shared_ptr<FolderPicker> picker)
    : state_(state), pools_(std::move(pools)), picker_(std::move(picker)) {}

bool CommandDispatcher::is_command(std::string_view name) {
  for (const auto command : kCommandNames) {
    if (command == name) return true;
  }
  return false;
}

bool CommandDispatcher::invoke_handler(std::string_view name, CallArguments arguments,
                                       Responder&& responder) {
  // Unknown names return false before responder is touched, so the caller can still answer it.
  if (!is_command(name)) return false;

  // A stop can block on a join, so the take runs as a pool task and the stop runs as a blocking
  // job. If a pool drops either job, OnceResponder answers "Stop task failed: the job was dropped
  // before it ran".
  if (name == "stop_stream_cmd" || name == "stop_recording_cmd") {
    const bool stream = name == "stop_stream_cmd";
    OnceResponder once(std::move(responder), std::string(kStopFailed) + kStopDropped);
    pools_->spawn([this, stream, once = std::move(once)]() mutable {
      // Only the hand-over takes the slot lock; the join runs on the blocking pool, so status
      // polls and a new start never wait for it.
      auto job_for = [](auto handle, OnceResponder answer, auto finish) {
        return [handle = std::move(handle), answer = std::move(answer), finish]() mutable {
          try {
            answer(finish(std::move(handle).stop()));
          } catch (...) {
            answer(std::unexpected(kStopFailed + describe_exception(std::current_exception())));
          }
        };
      };
      if (stream) {
        auto handle = take_stream(state_);
        // When the take fails, its error text is answered here and no blocking job is spawned.
        if (!handle) return once(std::unexpected(std::move(handle.error())));
        pools_->spawn_blocking(job_for(std::move(*handle), std::move(once),
                                       [](auto stopped) { return null_or_error(stopped); }));
      } else {
        auto handle = take_recording(state_);
        if (!handle) return once(std::unexpected(std::move(handle.error())));
        // A recording stop answers with its summary as JSON from summary_json, rather than null.
        pools_->spawn_blocking(job_for(std::move(*handle), std::move(once), [](auto stopped) {
          return json_or_error(std::move(stopped),
                               [](const auto& summary) { return summary_json(summary); });
        }));
      }
    });
    return true;
  }

  // The chooser starts from a pool task. Its callback answers "null" on cancel, or the path as a
  // JSON string after utf8_lossy. A chooser that ends without answering destroys the callback, and
  // OnceResponder then answers the channel-closed text.
  if (name == "pick_folder") {
    OnceResponder once(std::move(responder), std::string(kPickerFailed) + kPickerChannelClosed);
    pools_->spawn([this, once = std::move(once)]() mutable {
      picker_->choose_folder(kPickerTitle,
                             [once = std::move(once)](std::optional<std::string> path) mutable {
                               if (!path) return once(std::string(kNull));
                               once(string_json(brivex_core::state::utf8_lossy(*path)));
                             });
    });
    return true;
  }

  Answer answer;
  try {
    answer = run_sync(name, arguments);
  } catch (...) {
    // A failure that unwound out of a handler has already poisoned any slot it held; the call
    // still gets its one answer, and nothing escapes into the caller's main loop.
    answer = std::unexpected(describe_exception(std::current_exception()));
  }
  // Sync answers go out on the calling thread before invoke_handler returns.
  responder(std::move(answer));
  return true;
}

Answer CommandDispatcher::run_sync(std::string_view name, CallArguments arguments) {
  ArgumentReader read(name, arguments);
  auto& state = state_;

  if (name == "get_audio_devices") return get_audio_devices_json();
  if (name == "start_audio_capture") {
    // Fields are read in order, and the first bad one returns its invalid-args text. Absent or
    // null optional keys stay nullopt, so start_audio_capture's defaults apply: mono false, buffer
    // 0, and no channel pair unless both channels are given.
    CaptureArguments capture;
    auto device_id = read.text("deviceId");
    if (!device_id) return std::unexpected(device_id.error());
    capture.device_id = std::move(*device_id);
    auto mono = read.optional_bool("mono");
    if (!mono) return std::unexpected(mono.error());
    capture.mono = *mono;
    auto left = read.optional_u16("channelL");
    if (!left) return std::unexpected(left.error());
    capture.channel_left = *left;
    auto right = read.optional_u16("channelR");
    if (!right) return std::unexpected(right.error());
    capture.channel_right = *right;
    auto rate = read.optional_u32("sampleRate");
    if (!rate) return std::unexpected(rate.error());
    capture.sample_rate = *rate;
    auto buffer = read.optional_u32("bufferMs");
    if (!buffer) return std::unexpected(buffer.error());
    capture.buffer_ms = *buffer;
    return null_or_error(start_audio_capture(state, capture));
  }
  if (name == "stop_audio_capture") return null_or_error(stop_audio_capture(state));
  // Both gain commands share the required "db" read, so a missing or undecodable key fails before
  // any gain changes.
  if (name == "set_stream_gain" || name == "set_record_gain") {
    auto db = read.f32("db");
    if (!db) return std::unexpected(db.error());
    if (name == "set_stream_gain") {
      set_stream_gain(state, *db);
    } else {
      set_record_gain(state, *db);
    }
    return std::string(kNull);
  }
  if (name == "get_stream_levels") return get_stream_levels_json(state);
  if (name == "get_record_levels") return get_record_levels_json(state);
  if (name == "get_capture_health") {
    // Health, stream status and recording health come back as structs and are turned into JSON
    // text with to_json.
    return json_or_error(get_capture_health(state), [](const auto& v) { return to_json(v); });
  }
  if (name == "start_stream_cmd") {
    auto config = read.stream_config("config");
    if (!config) return std::unexpected(config.error());
    return null_or_error(start_stream_cmd(state, std::move(*config)));
  }
  if (name == "get_stream_status") {
    return json_or_error(get_stream_status(state), [](const auto& v) { return to_json(v); });
  }
  if (name == "start_recording_cmd") {
    auto config = read.recording_config("config");
    if (!config) return std::unexpected(config.error());
    return null_or_error(start_recording_cmd(state, std::move(*config)));
  }
  if (name == "split_recording") return null_or_error(split_recording(state));
  if (name == "get_recording_health") {
    return json_or_error(get_recording_health(state), [](const auto& v) { return to_json(v); });
  }
  if (name == "open_folder") {
    auto path = read.text("path");
    if (!path) return std::unexpected(path.error());
    return null_or_error(open_folder(*path));
  }
  // The eight persistence commands.
  return run_persistence_command(name, read);
}

std::unique_ptr<CommandDispatcher> make_command_dispatcher(brivex_core::state::AppState& state,
                                                           std::shared_ptr<TaskPools> pools,
                                                           std::shared_ptr<FolderPicker> picker) {
  return std::make_unique<CommandDispatcher>(state, std::move(pools), std::move(picker));
}

}  // namespace brivex_studio_lib::commands
