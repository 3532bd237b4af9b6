#pragma once

#include <cstring>
#include <string>

namespace brivex_core::state {

// "{description} (os error {number})", the form every errno value takes in a text the operator
// sees.
[[nodiscard]] inline std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns the text, which may or may not live in `buffer`.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace brivex_core::state
