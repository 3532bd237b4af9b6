#pragma once

#include <cstring>
#include <string>

namespace brivex_studio_lib::updater {

// "{description} (os error {number})", the form every operating-system error takes in messages.
inline std::string os_error_text(int error) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns the text (maybe not in `buffer`).
  const char* description = strerror_r(error, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error) + ")";
}

}  // namespace brivex_studio_lib::updater
