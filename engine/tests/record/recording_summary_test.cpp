/*
 * Tests the JSON text of RecordingSummary and RecordingFile. Keys come out in a fixed order with
 * no spaces, 64-bit counts print in full, and any path bytes become valid JSON text.
 */
#include "brivex_core/record/recording_summary.hpp"

#include <gtest/gtest.h>

namespace brivex_core::record {
namespace {

TEST(RecordingSummaryJson, KeysInOrderAndCompact) {
  RecordingSummary summary;
  EXPECT_EQ(summary.to_json(), R"({"files":[],"total_duration_secs":0})");
  // Each RecordingFile is built as path, duration in seconds and size in bytes, the same order its
  // keys take in the expected text.
  summary.files = {{"/rec/a.wav", 3600, 1382400068}, {"/rec/a_part01.wav", 0, 68}};
  summary.total_duration_secs = 3600;
  EXPECT_EQ(summary.to_json(),
            R"({"files":[{"path":"/rec/a.wav","duration_secs":3600,"size_bytes":1382400068},)"
            R"({"path":"/rec/a_part01.wav","duration_secs":0,"size_bytes":68}],)"
            R"("total_duration_secs":3600})");
  // The largest 64-bit value must print as all twenty digits, not rounded or in exponent form.
  const RecordingFile big{"x", 18446744073709551615ULL, 0};
  EXPECT_EQ(big.to_json(), R"({"path":"x","duration_secs":18446744073709551615,"size_bytes":0})");
}

TEST(RecordingSummaryJson, PathsAreEscapedIntoValidJson) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  // Valid UTF-8 passes through unescaped. Each byte of an invalid, cut-short, surrogate or
  // overlong sequence becomes its own U+FFFD, so two cut-short bytes give two replacements.
  const Case cases[] = {
      {"/rec/say \"hi\".wav", R"("/rec/say \"hi\".wav")"},
      {"C:\\rec", R"("C:\\rec")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("x\x01y\x1f", 4), R"("x\u0001y\u001f")"},
      {"k\u00f6ln \U0001F3B5.wav", "\"k\u00f6ln \U0001F3B5.wav\""},
      // Bytes that are not UTF-8 must not break the JSON text.
      {"bad\xff\xfe.wav", "\"bad\uFFFD\uFFFD.wav\""},
      {"cut\xE2\x82", "\"cut\uFFFD\uFFFD\""},
      {"surrogate\xED\xA0\x80", "\"surrogate\uFFFD\uFFFD\uFFFD\""},
      {"overlong\xC0\xAF", "\"overlong\uFFFD\uFFFD\""},
  };
  for (const auto& c : cases) {
    const RecordingFile file{c.path, 1, 2};
    EXPECT_EQ(file.to_json(), "{\"path\":" + c.quoted + ",\"duration_secs\":1,\"size_bytes\":2}")
        << c.path;
  }
}

}  // namespace
}  // namespace brivex_core::record
