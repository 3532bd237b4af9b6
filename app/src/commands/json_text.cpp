#include "commands/json_text.hpp"

#include <array>

#include "json/writer.hpp"

namespace brivex_studio_lib::commands {

namespace {
constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
}

void append_string_json(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHexDigits[static_cast<unsigned char>(c) >> 4];
          out += kHexDigits[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string string_json(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string_json(out, text);
  return out;
}

std::string summary_json(const brivex_core::record::RecordingSummary& summary) {
  return summary.to_json();
}

std::expected<std::string, std::string> value_json(const nlohmann::json& value) {
  return brivex::json::write_compact(value);
}

}  // namespace brivex_studio_lib::commands
