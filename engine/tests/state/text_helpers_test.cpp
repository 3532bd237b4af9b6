/*
 * Checks the text helpers: UTF-8 validation, two lossy conversions that put a replacement mark
 * where input is bad, and the formatting of an OS error number as its description followed by the
 * number in brackets.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "brivex_core/state/os_error.hpp"
#include "brivex_core/state/utf8.hpp"

namespace {

using brivex_core::state::is_valid_utf8;
using brivex_core::state::os_error_text;
using brivex_core::state::utf8_lossy;
using brivex_core::state::utf8_lossy_each_byte;

constexpr std::string_view kMark = "\xEF\xBF\xBD";

// Builds the expected output for `count` replacements, each one the three bytes of kMark.
std::string marks(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kMark;
  return out;
}

// The two replacement policies agree on valid text and single stray bytes and differ only in
// how many marks a cut-short or ill-formed sequence leaves.
TEST(Utf8Text, ReplacementPerSubpartAndPerByte) {
  struct Case {
    std::string in;
    bool valid;
    std::string per_subpart;
    std::string per_byte;
  };
  const Case cases[] = {
      {"", true, "", ""},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5"},
      {"a\xFF" "b", false, "a" + marks(1) + "b", "a" + marks(1) + "b"},
      {"\xE2\x82" "x", false, marks(1) + "x", marks(2) + "x"},
      {"\xF0\x9F\x8E", false, marks(1), marks(3)},
      {"\xC0\xAF", false, marks(2), marks(2)},
      {"\xED\xA0\x80", false, marks(3), marks(3)},
      {"\xF4\x90\x80\x80", false, marks(4), marks(4)},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  // Each input goes through all three functions, so validity and both replacement counts are
  // judged on the same bytes. The input is streamed into the failure message to show which case
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.per_subpart) << c.in;
    EXPECT_EQ(utf8_lossy_each_byte(c.in), c.per_byte) << c.in;
  }
}

TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EFBIG), "File too large (os error 27)");
}

}  // namespace
