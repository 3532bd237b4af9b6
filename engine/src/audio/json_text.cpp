/*
 * Appends JSON text straight onto a string: text is quoted with the needed escapes, and floats are
 * written in shortest round-trip form or as null.
 */
#include "json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace brivex_core::audio {

void append_json_string(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above fall to the default branch and are copied as they are, so UTF-8 text
    // passes through unchanged.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4U];
          out += kHex[byte & 0xFU];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_json_number(std::string& out, float value) {
  // JSON has no NaN or infinity literals, so these become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

}  // namespace brivex_core::audio
