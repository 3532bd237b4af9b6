#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brivex_core/record/recorder.hpp"
#include "brivex_core/stream/icecast.hpp"
#include "commands/dispatcher.hpp"
#include "json/decode.hpp"
#include "json/node.hpp"

namespace brivex_studio_lib::commands {

// Reads a call's arguments by key. Every failure is already the whole invalid-args text
// "invalid args `{key}` for command `{command}`: {reason}", so a handler answers it unchanged.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, CallArguments arguments);

  template <typename T>
  using Read = std::expected<T, std::string>;

  Read<std::string> text(std::string_view key);
  Read<std::optional<std::string>> optional_text(std::string_view key);
  Read<std::optional<bool>> optional_bool(std::string_view key);
  Read<std::optional<std::uint16_t>> optional_u16(std::string_view key);
  Read<std::optional<std::uint32_t>> optional_u32(std::string_view key);
  Read<float> f32(std::string_view key);
  Read<nlohmann::json> any(std::string_view key);
  Read<brivex_core::stream::StreamConfig> stream_config(std::string_view key);
  Read<brivex_core::record::RecordingConfig> recording_config(std::string_view key);
  // Decodes a required value with `read`, null included; for records of other areas.
  template <typename T, typename ReadValue>
  Read<T> required(std::string_view key, ReadValue read);

 private:
  // The value under `key`, nullptr when absent, or the whole failure text.
  Read<const brivex::json::Node*> lookup(std::string_view key);
  // Decodes a present, non-null value with `read`; absent or null is none.
  template <typename T, typename ReadValue>
  Read<std::optional<T>> optional(std::string_view key, ReadValue read);
  std::string failure(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  CallArguments arguments_;
  // Parsed on the first keyed read, so commands without arguments never parse at all.
  std::optional<std::expected<brivex::json::Node, std::string>> parsed_;
};

template <typename T, typename ReadValue>
ArgumentReader::Read<T> ArgumentReader::required(std::string_view key, ReadValue read) {
  auto value = lookup(key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr) {
    return std::unexpected(failure(
        key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  auto decoded = read(**value, brivex::json::Context::argument());
  if (!decoded) return std::unexpected(failure(key, decoded.error()));
  return std::move(*decoded);
}

}  // namespace brivex_studio_lib::commands
