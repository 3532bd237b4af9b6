#pragma once

#include <cstring>
#include <string>

namespace brivex_studio_lib::commands {

// "{description} (os error {number})", the form every operating-system error takes in a text
// shown to the operator.
[[nodiscard]] inline std::string os_error_text(int error_number) {
  char buffer[256];
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace brivex_studio_lib::commands
