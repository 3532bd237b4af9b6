/*
 * Checks the JSON reader through its entry points. parse yields an nlohmann value, and parse_node
 * yields a node tree with members in source order, byte spans and a find lookup. to_value turns a
 * tree into a value, and position_suffix formats where reading stopped. Both parsers return
 * expected-style results whose error() is a message. With Origin::file that message ends in a line
 * and column; with Origin::argument it does not. The cases fix the error wording, the nesting
 * limit, which value type a number gets, escape decoding, duplicate keys and key order.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brivex::json::Origin;
using brivex::json::parse;
using nlohmann::json;

// Pairs an input text with the one error message that both parse and parse_node must give for it.
struct SyntaxCase {
  std::string text;
  std::string message;  // as read from a file, position included
};

TEST(JsonReader, SyntaxErrorsCarryTheirPositionInFileText) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{a: 1}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"{\n  \"device_id\": nul,\n}", "expected ident at line 2 column 19"},
  };
  // Each text goes through both parsers, so their messages must agree. ASSERT_FALSE ends the test
  // before error() is read from a result that holds a value.
  for (const auto& c : cases) {
    auto value = parse(c.text, Origin::file);
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error(), c.message) << c.text;
    auto node = brivex::json::parse_node(c.text, Origin::file);
    ASSERT_FALSE(node.has_value()) << c.text;
    EXPECT_EQ(node.error(), c.message) << c.text;
  }
}

// This is the same text as a file case that reports column 7, but with an argument origin the
// message stops before any position.
TEST(JsonReader, ArgumentMessagesCarryNoPosition) {
  auto value = parse("{\"a\": }", Origin::argument);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "expected value");
}

// The limit is checked three ways. 127 nested arrays parse, but 128 fail at the 128th opening
// bracket, which is byte 128. The same bound holds for nested objects. 300 sibling arrays at depth
// two pass.
TEST(JsonReader, NestingStopsAtOneHundredTwentyEightLevels) {
  // Builds `levels` opening characters followed by as many closing ones; for example, nested(2,
  // '[', ']') gives "[[]]".
  const auto nested = [](int levels, char open, char close) {
    return std::string(static_cast<std::size_t>(levels), open) +
           std::string(static_cast<std::size_t>(levels), close);
  };
  EXPECT_TRUE(parse(nested(127, '[', ']'), Origin::file).has_value());
  auto too_deep = parse(nested(128, '[', ']'), Origin::file);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  // Each pass opens one more object level holding key "a". The innermost value is 1, followed by
  // 127 closing braces.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse(objects, Origin::file).has_value());
  EXPECT_FALSE(parse("{\"a\":" + objects + "}", Origin::file).has_value());
  // Depth is about nesting, not about how many containers there are.
  std::string siblings = "[";
  for (int i = 0; i < 300; ++i) siblings += i == 0 ? "[]" : ",[]";
  siblings += "]";
  EXPECT_TRUE(parse(siblings, Origin::file).has_value());
}

// A non-negative integer that fits 64 unsigned bits stays unsigned. A negative one that fits 64
// signed bits becomes number_integer, and "-0" counts as negative. Anything past either bound, or
// any fraction or exponent, gives a float even when the value is whole, as with "48000.0".
// "1E-400" underflows to 0.0 rather than failing, while "1e400" is a range error in the syntax
// cases.
TEST(JsonReader, NumbersStayIntegersWithinSixtyFourBits) {
  struct NumberCase {
    std::string text;
    json::value_t type;
  };
  const std::vector<NumberCase> cases = {
      {"0", json::value_t::number_unsigned},
      {"-0", json::value_t::number_integer},
      {"18446744073709551615", json::value_t::number_unsigned},
      {"18446744073709551616", json::value_t::number_float},
      {"-9223372036854775808", json::value_t::number_integer},
      {"-9223372036854775809", json::value_t::number_float},
      {"48000.0", json::value_t::number_float},
      {"1e3", json::value_t::number_float},
      {"1E-400", json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text, Origin::file);
    // GoogleTest evaluates streamed text only when the assertion fails, so error() is read only
    // from a failed result.
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error();
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
  // Reads back both integer extremes exactly, showing that no step went through a double.
  EXPECT_EQ(parse("18446744073709551615", Origin::file)->get<std::uint64_t>(),
            18446744073709551615ULL);
  EXPECT_EQ(parse("-9223372036854775808", Origin::file)->get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse("1E-400", Origin::file)->get<double>(), 0.0);
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  auto value = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83c\udfb5\u0000z")", Origin::file);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->get<std::string>(),
            std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xB5") + std::string(1, '\0') +
                "z");
  // UTF-8 bytes written directly in the text come through unchanged, with no escaping involved.
  auto raw = parse("\"caf\xC3\xA9 \xE2\x80\x94\"", Origin::file);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->get<std::string>(), "caf\xC3\xA9 \xE2\x80\x94");
}

// The second "b" replaces the first, so the object holds two keys and "b" is the array. Keys
// iterate in byte order, so uppercase "X" precedes "y".
TEST(JsonReader, RepeatedKeysKeepTheLastValueAndKeysSortByBytes) {
  auto value = parse(R"({"b": 1, "a": {"y": 2, "X": 3}, "b": [true, null]})", Origin::file);
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(value->size(), 2u);
  EXPECT_EQ((*value)["b"], json::parse("[true, null]"));
  std::vector<std::string> inner;
  for (const auto& [key, item] : (*value)["a"].items()) inner.push_back(key);
  EXPECT_EQ(inner, (std::vector<std::string>{"X", "y"}));
}

// Unlike parse, the node tree keeps both "b" members in order. key_end is one past the key's
// closing quote: in the text the second key's quotes sit at bytes 10 and 12, so key_end is 13. A
// value's begin and end bound its bytes with end exclusive. find and to_value both resolve to the
// last duplicate.
TEST(JsonReader, NodeTreeKeepsMemberOrderDuplicatesAndSpans) {
  const std::string text = "{\"b\": 1,\n \"b\": [2]}";
  auto node = brivex::json::parse_node(text, Origin::file);
  ASSERT_TRUE(node.has_value()) << node.error();
  ASSERT_EQ(node->members.size(), 2u);
  EXPECT_EQ(node->members[0].key, "b");
  EXPECT_EQ(node->members[1].key_end, 13u);
  const auto& second = node->members[1].value;
  EXPECT_EQ(text.substr(second.begin, second.end - second.begin), "[2]");
  EXPECT_EQ(node->find("b"), &second);
  EXPECT_EQ(brivex::json::to_value(*node), json::parse(R"({"b": [2]})"));
}

TEST(JsonReader, PositionCountsBytesOfTheLastCharacterRead) {
  EXPECT_EQ(brivex::json::position_suffix("", 0), " at line 1 column 0");
  EXPECT_EQ(brivex::json::position_suffix("ab\ncd", 3), " at line 2 column 0");
  EXPECT_EQ(brivex::json::position_suffix("ab\ncd", 5), " at line 2 column 2");
}

}  // namespace
