#pragma once

#include <string>
#include <string_view>

namespace brivex_core::audio {

// Appends `text` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal that reads back as the same float; null when not finite.
void append_json_number(std::string& out, float value);

}  // namespace brivex_core::audio
