/*
 * Checks write_pretty and write_compact, which turn an nlohmann value into text and return an
 * expected whose error reports failure. Pretty output indents two spaces per level and puts ": "
 * after keys; compact output carries no whitespace. Objects come out in their container's
 * iteration order, which is by key for json and insertion order for ordered_json. The tests also
 * fix which characters are escaped, how numbers print so floats read back equal, and refusal of
 * strings that are not UTF-8. The reader's parse is used for the round trips.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace {

using brivex::json::Origin;
using brivex::json::parse;
using brivex::json::write_compact;
using brivex::json::write_pretty;
using nlohmann::json;

// Records a writer failure but still returns a string, so the calling comparison runs and fails
// visibly instead of reading from an empty result.
std::string pretty(const json& value) {
  auto text = write_pretty(value);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// The profile arrives as argument text in an unsorted order. The expected output has keys in byte
// order at both nesting levels. Tab, quotes and backslash are escaped, while "/" and non-ASCII
// bytes are written as they came. The compact text must parse back to an equal value.
TEST(JsonWriter, StationProfileComesOutSortedAtEveryDepth) {
  const std::string arriving = R"({"name":"Radio Ö","slug":"radio-o","stream_url":"https://x.test/live",
    "credentials":{"host":"x.test","port":8000,"mount":"/live","password":"pw"},
    "description":"Tabs\tand \"quotes\" and \\ and /","theme":{"bg":"#000","accent":"#f80",
    "text":"#fff","logoUrl":null,"logoSize":1.5},"logoUploadEnabled":true,"timezone":"Europe/Berlin",
    "location":"","schedule":{"shows":[]}})";
  auto value = parse(arriving, Origin::argument);
  ASSERT_TRUE(value.has_value()) << value.error();
  const std::string expected =
      "{\n"
      "  \"credentials\": {\n"
      "    \"host\": \"x.test\",\n"
      "    \"mount\": \"/live\",\n"
      "    \"password\": \"pw\",\n"
      "    \"port\": 8000\n"
      "  },\n"
      "  \"description\": \"Tabs\\tand \\\"quotes\\\" and \\\\ and /\",\n"
      "  \"location\": \"\",\n"
      "  \"logoUploadEnabled\": true,\n"
      "  \"name\": \"Radio \xC3\x96\",\n"
      "  \"schedule\": {\n"
      "    \"shows\": []\n"
      "  },\n"
      "  \"slug\": \"radio-o\",\n"
      "  \"stream_url\": \"https://x.test/live\",\n"
      "  \"theme\": {\n"
      "    \"accent\": \"#f80\",\n"
      "    \"bg\": \"#000\",\n"
      "    \"logoSize\": 1.5,\n"
      "    \"logoUrl\": null,\n"
      "    \"text\": \"#fff\"\n"
      "  },\n"
      "  \"timezone\": \"Europe/Berlin\"\n"
      "}";
  EXPECT_EQ(pretty(*value), expected);
  auto compact = write_compact(*value);
  ASSERT_TRUE(compact.has_value());
  // There is no newline even with nested objects, and compact output starts with the already
  // sorted credentials object.
  EXPECT_EQ(compact->find('\n'), std::string::npos);
  EXPECT_TRUE(compact->starts_with(
      R"({"credentials":{"host":"x.test","mount":"/live","password":"pw","port":8000},)"));
  EXPECT_EQ(parse(*compact, Origin::argument).value(), *value);
}

// Empty arrays and objects stay on one line as [] and {} even in pretty output. Each element of a
// non-empty container gets its own line, indented two spaces deeper per level.
TEST(JsonWriter, LayoutOfArraysAndEmptyContainers) {
  const json value = json::parse(R"({"a":[1,[],{},[2,{"b":null}]],"c":{}})");
  EXPECT_EQ(pretty(value),
            "{\n  \"a\": [\n    1,\n    [],\n    {},\n    [\n      2,\n      {\n        \"b\": "
            "null\n      }\n    ]\n  ],\n  \"c\": {}\n}");
  EXPECT_EQ(write_compact(value).value(), R"({"a":[1,[],{},[2,{"b":null}]],"c":{}})");
  EXPECT_EQ(pretty(json::object()), "{}");
  EXPECT_EQ(pretty(json::array()), "[]");
  EXPECT_EQ(pretty(nullptr), "null");
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  const std::string control{'\x01', '\x1f', '\x7f', '\b', '\f', '\n', '\r', '\t', '\0'};
  EXPECT_EQ(pretty(control), "\"\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\\u0000\"");
  EXPECT_EQ(pretty("/ \xE2\x80\x94 \xF0\x9F\x8E\xB5"), "\"/ \xE2\x80\x94 \xF0\x9F\x8E\xB5\"");
}

// A whole float keeps ".0" so it reads back as a float, and -0.0 keeps its sign. Exponents carry
// no "+" or leading zeros. The integer extremes print exactly, and infinity, which has no JSON
// form, becomes null.
TEST(JsonWriter, NumbersUseTheirShortestRoundTripForm) {
  struct NumberCase {
    json value;
    std::string text;
  };
  const std::vector<NumberCase> cases = {
      {48000.0, "48000.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5e300, "1.5e300"},
      {1e-7, "1e-7"},
      {18446744073709551616.0, "18446744073709551616.0"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pretty(c.value), c.text);
    // Only finite floats are read back, because null would not parse as a number. Each must return
    // as a float with the identical double.
    if (c.value.is_number_float() && c.text != "null") {
      auto back = parse(c.text, Origin::argument);
      ASSERT_TRUE(back.has_value()) << c.text;
      EXPECT_TRUE(back->is_number_float()) << c.text;
      EXPECT_EQ(back->get<double>(), c.value.get<double>()) << c.text;
    }
  }
}

// For ordered_json, insertion order wins over key order: "z" is written before "a" in both
// layouts.
TEST(JsonWriter, OrderedValuesKeepTheirInsertionOrder) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["z"] = 1;
  record["a"] = "x";
  EXPECT_EQ(write_pretty(record).value(), "{\n  \"z\": 1,\n  \"a\": \"x\"\n}");
  EXPECT_EQ(write_compact(record).value(), R"({"z":1,"a":"x"})");
}

// Bytes that do not form UTF-8 make the writers fail rather than produce text, whether the bytes
// are in a value or in a key.
TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  const json bad = {{"key", std::string("ab\xC3")}};
  EXPECT_FALSE(write_pretty(bad).has_value());
  json bad_key = json::object();
  bad_key[std::string("\xFF")] = 1;
  EXPECT_FALSE(write_compact(bad_key).has_value());
}

}  // namespace
