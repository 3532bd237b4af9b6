#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brivex_core::state {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when there is none (overlong forms,
// surrogates and code points above U+10FFFF are ill formed). On 0, `ill_formed_length` (when
// given) gets the length of the maximal ill-formed subpart there, at least 1.
[[nodiscard]] inline std::size_t utf8_sequence_length(std::string_view text, std::size_t at,
                                                      std::size_t* ill_formed_length = nullptr) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (ill_formed_length != nullptr) *ill_formed_length = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= left) return 0;
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    if (ill_formed_length != nullptr) *ill_formed_length = i + 1;
  }
  return length;
}

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

namespace utf8_detail {

inline std::string lossy(std::string_view text, bool each_byte) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t ill_formed = 1;
    const std::size_t length = utf8_sequence_length(text, at, &ill_formed);
    if (length == 0) {
      out += kReplacement;
      at += each_byte ? 1 : ill_formed;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace utf8_detail

// The text with each maximal ill-formed subpart replaced by one U+FFFD.
[[nodiscard]] inline std::string utf8_lossy(std::string_view text) {
  return utf8_detail::lossy(text, false);
}

// The text with each byte of an ill-formed subpart replaced by its own U+FFFD.
[[nodiscard]] inline std::string utf8_lossy_each_byte(std::string_view text) {
  return utf8_detail::lossy(text, true);
}

}  // namespace brivex_core::state
