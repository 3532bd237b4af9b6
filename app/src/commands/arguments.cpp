/*
 * Implements the keyed argument reads a command handler makes on a call's JSON argument object.
 * Each public read passes a decoder to required or optional, and both go through lookup. lookup
 * parses the argument text once and caches the tree, or the parse error, in parsed_, so later keys
 * reuse it. failure wraps every error with the key and the command name, so a handler can return
 * the text unchanged.
 */
#include "commands/arguments.hpp"

#include "commands/record_decoding.hpp"
#include "json/decode.hpp"
#include "json/reader.hpp"

namespace brivex_studio_lib::commands {

namespace {

namespace json = brivex::json;

}  // namespace

ArgumentReader::ArgumentReader(std::string_view command, CallArguments arguments)
    : command_(command), arguments_(arguments) {}

// Builds the whole failure text; for key "db" on command "set_stream_gain" with reason "bad", it
// gives "invalid args `db` for command `set_stream_gain`: bad".
std::string ArgumentReader::failure(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += reason;
  return text;
}

ArgumentReader::Read<const json::Node*> ArgumentReader::lookup(std::string_view key) {
  // A bytes payload has no keys, so every keyed read fails here before any parse is tried.
  if (arguments_.bytes_payload) {
    return std::unexpected(failure(key, "command " + std::string(command_) +
                                            " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  // Parses only on the first keyed read; a parse failure is cached too, so each later key reports
  // the same error without parsing again.
  if (!parsed_) parsed_ = json::parse_node(arguments_.json, json::Origin::argument);
  if (!*parsed_) return std::unexpected(failure(key, parsed_->error()));
  // A top-level value that is not an object gives nullptr for every key, so it reads as absent:
  // required reports a missing key and optional gives none.
  const json::Node* value =
      (*parsed_)->kind == json::Node::Kind::object ? (*parsed_)->find(key) : nullptr;
  return value;
}

template <typename T, typename ReadValue>
ArgumentReader::Read<std::optional<T>> ArgumentReader::optional(std::string_view key,
                                                                ReadValue read) {
  auto value = lookup(key);
  if (!value) return std::unexpected(std::move(value.error()));
  // Absent and explicit null both give an empty optional without calling read, whereas required
  // hands a null value to its decoder.
  if (*value == nullptr || (*value)->kind == json::Node::Kind::null) return std::optional<T>();
  auto decoded = read(**value, json::Context::argument());
  if (!decoded) return std::unexpected(failure(key, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

ArgumentReader::Read<std::string> ArgumentReader::text(std::string_view key) {
  return required<std::string>(key, json::read_string);
}

ArgumentReader::Read<std::optional<std::string>> ArgumentReader::optional_text(
    std::string_view key) {
  return optional<std::string>(key, json::read_string);
}

ArgumentReader::Read<std::optional<bool>> ArgumentReader::optional_bool(std::string_view key) {
  return optional<bool>(key, json::read_bool);
}

ArgumentReader::Read<std::optional<std::uint16_t>> ArgumentReader::optional_u16(
    std::string_view key) {
  return optional<std::uint16_t>(key, json::read_u16);
}

ArgumentReader::Read<std::optional<std::uint32_t>> ArgumentReader::optional_u32(
    std::string_view key) {
  return optional<std::uint32_t>(key, json::read_u32);
}

ArgumentReader::Read<float> ArgumentReader::f32(std::string_view key) {
  return required<float>(key, json::read_f32);
}

// Passes the value through to_value as nlohmann::json, so any JSON kind, null included, is
// accepted.
ArgumentReader::Read<nlohmann::json> ArgumentReader::any(std::string_view key) {
  return required<nlohmann::json>(
      key, [](const json::Node& node, const json::Context&) -> json::Result<nlohmann::json> {
        return json::to_value(node);
      });
}

ArgumentReader::Read<brivex_core::stream::StreamConfig> ArgumentReader::stream_config(
    std::string_view key) {
  return required<brivex_core::stream::StreamConfig>(key, decode_stream_config);
}

ArgumentReader::Read<brivex_core::record::RecordingConfig> ArgumentReader::recording_config(
    std::string_view key) {
  return required<brivex_core::record::RecordingConfig>(key, decode_recording_config);
}

}  // namespace brivex_studio_lib::commands
