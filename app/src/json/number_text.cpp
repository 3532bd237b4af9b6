/*
 * Formats a double as JSON number text that still reads back as a floating-point value, and
 * rewrites the exponent in the short form JSON texts usually use.
 */
#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace brivex::json {

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // Without a format argument, to_chars gives the shortest text that reads back as the same
  // double, and 64 bytes is enough for any finite double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t exponent_at = text.find('e');
  if (exponent_at == std::string_view::npos) {
    std::string out(text);
    // Text with neither an exponent nor a point gets ".0", so 48000 gives "48000.0" rather than an
    // integer.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  // "1e+21" and "1e-07" become "1e21" and "1e-7": same value, the usual JSON spelling.
  std::string out(text.substr(0, exponent_at + 1));
  std::string_view exponent = text.substr(exponent_at + 1);
  if (exponent.front() == '+') {
    exponent.remove_prefix(1);
  } else if (exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

}  // namespace brivex::json
