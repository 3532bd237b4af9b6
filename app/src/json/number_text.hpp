#pragma once

#include <string>

namespace brivex::json {

// The shortest text that reads back as the same double, and reads back as a floating-point
// value: 48000.0 stays "48000.0", not "48000". Non-finite values give "null".
std::string format_double(double value);

}  // namespace brivex::json
