#pragma once

#include <string>
#include <string_view>

#include "brivex_core/state/utf8.hpp"

namespace brivex::json {

using brivex_core::state::is_valid_utf8;
using brivex_core::state::utf8_sequence_length;

// The text with every ill-formed byte replaced by its own U+FFFD, as this layer's texts show it.
[[nodiscard]] inline std::string utf8_lossy(std::string_view text) {
  return brivex_core::state::utf8_lossy_each_byte(text);
}

}  // namespace brivex::json
