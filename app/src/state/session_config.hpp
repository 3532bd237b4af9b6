#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/decode.hpp"
#include "state/config_dir.hpp"
#include "state/recording_folder.hpp"

namespace brivex::state::session {

// Members in the order they are read from an array and written to a file or an answer.
struct IcecastConfig {
  std::string host = "localhost";
  std::uint16_t port = 8000;
  std::string mount = "/live";
  std::string password;  // a stored secret: field "icecast.password" of config.json
  std::string name = "My Station";
  std::uint32_t bitrate = 128;

  bool operator==(const IcecastConfig&) const = default;
};

// Constructing one looks up the default recording folder through GLib, whose user-directory
// cache is not thread-safe: build these on the GUI main thread, where the commands run.
struct SessionConfig {
  std::string device_id;
  std::string recording_folder = default_recording_folder();
  std::string station_name = "My Station";
  std::string channels = "stereo";
  std::optional<std::uint16_t> channel_l;
  std::optional<std::uint16_t> channel_r;
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_ms = 0;
  std::string recording_format = "wav";
  std::uint32_t split_interval_mins = 60;
  bool split_enabled = true;
  std::string filename_pattern = "{station}_{date}_{time}";
  bool show_listener_count = true;
  IcecastConfig icecast;

  bool operator==(const SessionConfig&) const = default;
};

// Reads a SessionConfig by its reading rules: an object (missing keys take their defaults,
// unknown keys are dropped, a key given twice fails) or an array in key order. For the
// command argument use json::Context::argument(); for file text json::Context::file(text).
json::Result<SessionConfig> decode_session_config(const json::Node& node,
                                                  const json::Context& context);

// Every key in table order; channel_l/channel_r null when unset. The password is left out
// when `with_password` is false (it went to the secret service).
nlohmann::ordered_json session_config_json(const SessionConfig& config, bool with_password = true);

// config.json; a missing file gives every default. The password comes from the file when it
// holds one, else from the secret service, else stays empty.
Result<SessionConfig> load_session();
Result<void> save_session(const SessionConfig& config);

}  // namespace brivex::state::session
