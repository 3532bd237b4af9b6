/*
 * Brings the shared OS error text into this namespace, plus a UTF-8 message.
 */
#pragma once

#include "brivex_core/state/os_error.hpp"

namespace brivex::state::session {

using brivex_core::state::os_error_text;

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace brivex::state::session
