/*
 * Writes the health and status answers by hand as compact JSON. Each key and value is appended in
 * a fixed order to one pre-reserved string. Optional error texts become either null or an escaped
 * quoted string.
 */
#include "commands/results.hpp"

#include <charconv>

#include "commands/json_text.hpp"

namespace brivex_studio_lib::commands {

namespace {

// Room for every fixed key and a short error text, so an answer is one allocation.
constexpr std::size_t kAnswerReserve = 96;

std::string answer_with(const char* opening) {
  std::string out;
  out.reserve(kAnswerReserve);
  out += opening;
  return out;
}

void append_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

// A missing text is written as null. A present one, such as device lost, is written quoted and
// escaped by the shared JSON string writer.
void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    brivex_core::state::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

std::string to_json(const CaptureHealth& health) {
  std::string out = answer_with("{\"capturing\":");
  append_bool(out, health.capturing);
  out += ",\"signal_present\":";
  append_bool(out, health.signal_present);
  out += ",\"error\":";
  append_optional_text(out, health.error);
  out += '}';
  return out;
}

std::string to_json(const brivex_core::stream::StreamStatus& status) {
  std::string out = answer_with("{\"connected\":");
  append_bool(out, status.connected);
  out += ",\"reconnecting\":";
  append_bool(out, status.reconnecting);
  out += ",\"failed\":";
  append_bool(out, status.failed);
  out += ",\"attempt\":";
  char digits[16];
  // to_chars writes the attempt count in decimal without a terminator, and append copies up to the
  // end pointer it returns. For example, attempt 3 appends the single digit 3.
  const auto end = std::to_chars(digits, digits + sizeof digits, status.attempt).ptr;
  out.append(digits, end);
  out += '}';
  return out;
}

std::string to_json(const RecordingHealth& health) {
  std::string out = answer_with("{\"active\":");
  append_bool(out, health.active);
  out += ",\"error\":";
  append_optional_text(out, health.error);
  out += '}';
  return out;
}

}  // namespace brivex_studio_lib::commands
