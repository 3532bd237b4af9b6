#pragma once

#include <string>

namespace brivex::state::session {

// "{description} (os error {number})", the form every operator-facing text uses for errno.
std::string os_error_text(int error_number);

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace brivex::state::session
