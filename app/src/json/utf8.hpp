#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brivex::json {

// Length of the well-formed UTF-8 sequence that starts at text[at], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not well formed).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace brivex::json
