/*
 * Copies bytes through as UTF-8, one sequence at a time. valid_length checks the lead byte and the
 * allowed range of each continuation byte. A well-formed sequence is appended unchanged. An
 * ill-formed stretch becomes one replacement character, and the scan resumes just after the bytes
 * reported as consumed.
 */
#include "commands/utf8_lossy.hpp"

#include <cstddef>
#include <cstdint>

namespace brivex_studio_lib::commands {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at `at`, or 0 with `consumed` set to the length of the
// maximal subpart to replace.
std::size_t valid_length(std::string_view bytes, std::size_t at, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::size_t left = bytes.size() - at;
  const std::uint8_t lead = byte(0);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second-byte ranges exclude overlong forms after E0 and surrogates after ED. F0
    // and F4 likewise exclude overlong forms and values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes and the leads C0, C1 and F5 to FF are replaced alone, since
    // consumed is still 1.
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end of input is replaced as one unit, covering the bytes accepted
    // so far.
    if (i >= left) return 0;
    const std::uint8_t next = byte(i);
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    // consumed grows with each accepted byte. For example, E2 82 followed by 41 replaces E2 82
    // with one U+FFFD and restarts at 41.
    consumed = i + 1;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = valid_length(bytes, at, consumed);
    if (length == 0) {
      text += kReplacement;
      at += consumed;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace brivex_studio_lib::commands
