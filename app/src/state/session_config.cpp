/*
 * Loads and saves the session configuration as JSON and keeps the Icecast password in the secret
 * service when it can. Field-rule tables drive json::decode_record for the top-level record and
 * for the nested icecast object. The icecast reader notes whether the password key was present, so
 * load_session asks the secret service only when the file did not carry one. save_session first
 * tries to store a non-empty password in the service, and writes it into the file only when that
 * store did not happen, clearing the service entry in that case.
 */
#include "state/session_config.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "state/private_file.hpp"
#include "state/secret_store.hpp"

namespace brivex::state::session {

namespace {

using json::Context;
using json::FieldRule;
using json::Node;
using json::RecordRule;

// Position of "password" in kIcecastFields (host 0, port 1, mount 2, password 3). The set that
// decode_record returns is tested at this index, so reordering the table without changing this
// number would make the load check a different key.
constexpr std::size_t kIcecastPasswordIndex = 3;

// Readers for the icecast object, one per key. Each lambda reads the node with a typed reader and
// hands the result to json::assign, which returns a json::Result.
constexpr FieldRule<IcecastConfig> kIcecastFields[] = {
    {"host", false,
     [](IcecastConfig& c, const Node& n, const Context& x) {
       return json::assign(c.host, json::read_string(n, x));
     }},
    {"port", false,
     [](IcecastConfig& c, const Node& n, const Context& x) {
       return json::assign(c.port, json::read_u16(n, x));
     }},
    {"mount", false,
     [](IcecastConfig& c, const Node& n, const Context& x) {
       return json::assign(c.mount, json::read_string(n, x));
     }},
    {"password", false,
     [](IcecastConfig& c, const Node& n, const Context& x) {
       return json::assign(c.password, json::read_string(n, x));
     }},
    {"name", false,
     [](IcecastConfig& c, const Node& n, const Context& x) {
       return json::assign(c.name, json::read_string(n, x));
     }},
    {"bitrate", false,
     [](IcecastConfig& c, const Node& n, const Context& x) {
       return json::assign(c.bitrate, json::read_u32(n, x));
     }},
};
constexpr RecordRule<IcecastConfig> kIcecastRule{"IcecastConfig", kIcecastFields, 0, ""};

// The record plus what the load needs to know: whether the text held the password at all.
struct SessionReading {
  SessionConfig config;
  // Stays false both when the icecast key is missing and when it is present without a password.
  // Either case sends load_session to the secret service.
  bool password_given = false;
};

constexpr FieldRule<SessionReading> kSessionFields[] = {
    {"device_id", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.device_id, json::read_string(n, x));
     }},
    {"recording_folder", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.recording_folder, json::read_string(n, x));
     }},
    {"station_name", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.station_name, json::read_string(n, x));
     }},
    {"channels", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.channels, json::read_string(n, x));
     }},
    {"channel_l", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.channel_l, json::read_optional_u16(n, x));
     }},
    {"channel_r", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.channel_r, json::read_optional_u16(n, x));
     }},
    {"sample_rate", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.sample_rate, json::read_u32(n, x));
     }},
    {"buffer_ms", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.buffer_ms, json::read_u32(n, x));
     }},
    {"recording_format", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.recording_format, json::read_string(n, x));
     }},
    {"split_interval_mins", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.split_interval_mins, json::read_u32(n, x));
     }},
    {"split_enabled", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.split_enabled, json::read_bool(n, x));
     }},
    {"filename_pattern", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.filename_pattern, json::read_string(n, x));
     }},
    {"show_listener_count", false,
     [](SessionReading& r, const Node& n, const Context& x) {
       return json::assign(r.config.show_listener_count, json::read_bool(n, x));
     }},
    {"icecast", false,
     [](SessionReading& r, const Node& n, const Context& x) -> json::Result<void> {
       // The object is decoded into a fresh IcecastConfig, so keys it lacks take the IcecastConfig
       // defaults. It is moved into r.config only after decoding succeeds.
       IcecastConfig icecast;
       auto seen = json::decode_record(n, x, kIcecastRule, icecast);
       if (!seen) return std::unexpected(std::move(seen.error()));
       r.config.icecast = std::move(icecast);
       // The key counts even when its value is the empty string. A file holding "password": ""
       // therefore keeps the empty password, and the service is not consulted.
       r.password_given = seen->test(kIcecastPasswordIndex);
       return {};
     }},
};
constexpr RecordRule<SessionReading> kSessionRule{"SessionConfig", kSessionFields, 0, ""};

// Shared by decode_session_config, which drops password_given, and by load_session, which acts on
// it.
json::Result<SessionReading> read_session(const Node& node, const Context& context) {
  SessionReading reading;
  auto seen = json::decode_record(node, context, kSessionRule, reading);
  if (!seen) return std::unexpected(std::move(seen.error()));
  return reading;
}

// The `file` attribute of the secret entry. Load and save both build it here, so they address the
// same entry.
std::string config_file_name() { return std::string(kConfigFileName); }

}  // namespace

// Makes no secret lookup, so an argument without a password decodes with an empty one.
json::Result<SessionConfig> decode_session_config(const Node& node, const Context& context) {
  auto reading = read_session(node, context);
  if (!reading) return std::unexpected(std::move(reading.error()));
  return std::move(reading->config);
}

// With with_password false the key is left out entirely rather than written empty. On the next
// load that absent key is exactly what triggers the service lookup.
nlohmann::ordered_json session_config_json(const SessionConfig& config, bool with_password) {
  const auto optional_u16 = [](const std::optional<std::uint16_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json icecast = nlohmann::ordered_json::object();
  icecast["host"] = config.icecast.host;
  icecast["port"] = config.icecast.port;
  icecast["mount"] = config.icecast.mount;
  if (with_password) icecast["password"] = config.icecast.password;
  icecast["name"] = config.icecast.name;
  icecast["bitrate"] = config.icecast.bitrate;

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["device_id"] = config.device_id;
  out["recording_folder"] = config.recording_folder;
  out["station_name"] = config.station_name;
  out["channels"] = config.channels;
  out["channel_l"] = optional_u16(config.channel_l);
  out["channel_r"] = optional_u16(config.channel_r);
  out["sample_rate"] = config.sample_rate;
  out["buffer_ms"] = config.buffer_ms;
  out["recording_format"] = config.recording_format;
  out["split_interval_mins"] = config.split_interval_mins;
  out["split_enabled"] = config.split_enabled;
  out["filename_pattern"] = config.filename_pattern;
  out["show_listener_count"] = config.show_listener_count;
  out["icecast"] = std::move(icecast);
  return out;
}

Result<SessionConfig> load_session() {
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read_text_if_present(*path);
  if (!text) return std::unexpected("Failed to read config: " + text.error());
  // A missing file returns the defaults straight away, without a secret lookup, so the password is
  // empty even if the service holds an entry.
  if (!*text) return SessionConfig{};

  const std::string_view source = **text;
  auto node = json::parse_node(source, json::Origin::file);
  if (!node) return std::unexpected("Failed to parse config: " + node.error());
  auto reading = read_session(*node, Context::file(source));
  if (!reading) return std::unexpected("Failed to parse config: " + reading.error());
  // If the service has no entry or cannot be reached, the password keeps its empty default and the
  // load still succeeds.
  if (!reading->password_given) {
    if (auto secret = lookup_secret(config_file_name(), kIcecastPasswordField)) {
      reading->config.icecast.password = std::move(*secret);
    }
  }
  return std::move(reading->config);
}

Result<void> save_session(const SessionConfig& config) {
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string& password = config.icecast.password;
  // Short-circuit: an empty password never reaches store_secret and leaves in_service false.
  const bool in_service =
      !password.empty() && store_secret(config_file_name(), kIcecastPasswordField, password);
  // When the value is not in the service, the file carries it instead, and clearing leaves no
  // older password behind in the service.
  if (!in_service) clear_secret(config_file_name(), kIcecastPasswordField);
  // Example: for password "abc", a successful store writes the file without the key. If the store
  // fails, the file gets "password": "abc".
  auto text = json::write_pretty(session_config_json(config, !in_service));
  if (!text) return std::unexpected("Failed to serialize config: " + text.error());
  return write_private(*path, *text);
}

}  // namespace brivex::state::session
