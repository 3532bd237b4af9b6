/*
 * Turns command results into compact JSON text: strings are escaped by the shared string writer,
 * summaries write themselves, and other values go through the compact writer, whose failure
 * message is passed on.
 */
#include "commands/json_text.hpp"

#include "json/writer.hpp"

namespace brivex_studio_lib::commands {

std::string string_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  brivex_core::state::append_json_string(out, text);
  return out;
}

std::string summary_json(const brivex_core::record::RecordingSummary& summary) {
  return summary.to_json();
}

std::expected<std::string, std::string> value_json(const nlohmann::json& value) {
  return brivex::json::write_compact(value);
}

}  // namespace brivex_studio_lib::commands
