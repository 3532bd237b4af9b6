#pragma once

#include <string>
#include <string_view>

namespace brivex_studio_lib::commands {

// The bytes read as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace brivex_studio_lib::commands
