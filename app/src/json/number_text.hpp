#pragma once

#include <limits>
#include <string>

namespace brivex::json {

// The shortest text that reads back as the same double, and reads back as a floating-point
// value: 48000.0 stays "48000.0", not "48000". Non-finite values give "null".
std::string format_double(double value);

// A JSON number as a 32-bit float, rounded to the nearest float. Magnitudes that round beyond the
// largest finite float (from halfway between it and 2^128 on) become infinity of the same sign, as
// IEEE rounding has it, by this rule rather than by a conversion the language leaves undefined.
constexpr float narrow_to_f32(double value) {
  // 2^128 - 2^103: halfway between the largest float and the next power of two.
  constexpr double kOverflowFrom = 0x1.ffffffp127;
  if (value >= kOverflowFrom) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflowFrom) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace brivex::json
