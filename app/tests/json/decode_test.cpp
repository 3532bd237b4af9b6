/*
 * Tests the JSON record decoder on a sample record. Each FieldRule pairs a key with a required
 * flag and a lambda that reads the node with one typed reader and assigns the result. A RecordRule
 * bundles these with the struct name, the minimum array length and the text used for a short
 * array. decode() parses the text to a Node, chooses a file context (errors get a line and column)
 * or an argument context (no position), and runs decode_record. The tests pin the error texts in
 * both contexts, the object and array forms, narrowing to float, values from nlohmann, and
 * describe()'s quoting.
 */
#include "json/decode.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/number_text.hpp"
#include "json/reader.hpp"

namespace {

using brivex::json::Context;
using brivex::json::FieldRule;
using brivex::json::Node;
using brivex::json::Origin;
using brivex::json::RecordRule;
using brivex::json::Result;

// A record shaped like the ones the commands carry: required and defaulted fields of every
// kind the helpers read, and a nested record.
struct Inner {
  // A non-empty default lets the tests tell a kept default apart from a decoded value.
  std::string label = "inner";
  bool operator==(const Inner&) const = default;
};

struct Sample {
  std::string name;
  // Non-zero defaults for port and rate show when a missing key kept its default, as the defaults
  // test expects with rate 2.
  std::uint16_t port = 1;
  std::uint32_t rate = 2;
  std::optional<std::uint16_t> channel;
  std::optional<std::string> note;
  bool on = false;
  float gain = 0.0f;
  Inner inner;
  bool operator==(const Sample&) const = default;
};

// Label is optional, so an empty object decodes to the default.
constexpr FieldRule<Inner> kInnerFields[] = {
    {"label", false, [](Inner& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.label, brivex::json::read_string(n, x));
     }}};
// Nothing is required, so the minimum array length is 0 and the short-array text is never used.
constexpr RecordRule<Inner> kInnerRule{"Inner", kInnerFields, 0, ""};

// Order matters: the array form fills fields by position, so ["n", 7, 9, null, "x"] sets name,
// port, rate, channel and note.
constexpr FieldRule<Sample> kSampleFields[] = {
    {"name", true,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.name, brivex::json::read_string(n, x));
     }},
    {"port", true,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.port, brivex::json::read_u16(n, x));
     }},
    {"rate", false,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.rate, brivex::json::read_u32(n, x));
     }},
    {"channel", false,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.channel, brivex::json::read_optional_u16(n, x));
     }},
    {"note", false,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.note, brivex::json::read_optional_string(n, x));
     }},
    {"on", false,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.on, brivex::json::read_bool(n, x));
     }},
    {"gain", false,
     [](Sample& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.gain, brivex::json::read_f32(n, x));
     }},
    {"inner", false,
     [](Sample& r, const Node& n, const Context& x) -> Result<void> {
       Inner inner;
       auto seen = brivex::json::decode_record(n, x, kInnerRule, inner);
       if (!seen) return std::unexpected(seen.error());
       r.inner = inner;
       return {};
     }},
};
// 2 counts the required leading fields, name and port. ["a"] fails with this text, and an array
// longer than the eight fields fails with "fewer elements".
constexpr RecordRule<Sample> kSampleRule{"Sample", kSampleFields, 2,
                                         "struct Sample with 2 elements"};

Result<Sample> decode(const std::string& text, Origin origin) {
  auto node = brivex::json::parse_node(text, origin);
  if (!node) return std::unexpected(node.error());
  // Only the file context holds the text, which it needs to add a line and column to errors.
  const Context context = origin == Origin::file ? Context::file(text) : Context::argument();
  Sample sample;
  auto seen = brivex::json::decode_record(*node, context, kSampleRule, sample);
  if (!seen) return std::unexpected(seen.error());
  return sample;
}

struct FailureCase {
  std::string text;
  std::string file_message;
  std::string argument_message;
};

TEST(JsonDecode, FailuresNameTheValueTheExpectationAndThePosition) {
  // The column points at the last character of the value. In {"name": "a", "port": 70000}, the
  // 70000 spans columns 23 to 27, so the error says 27. Missing fields point at the closing brace,
  // column 2 for {}. 1e3 is described by its value, as `1000.0`.
  const std::vector<FailureCase> cases = {
      {"{\n  \"name\": null\n}", "invalid type: null, expected a string at line 2 column 14",
       "invalid type: null, expected a string"},
      {R"({"name": "a", "port": 70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 27",
       "invalid value: integer `70000`, expected u16"},
      {R"({"name": "a", "port": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 24",
       "invalid value: integer `-1`, expected u16"},
      {R"({"name": "a", "port": 1, "rate": 48000.0})",
       "invalid type: floating point `48000.0`, expected u32 at line 1 column 40",
       "invalid type: floating point `48000.0`, expected u32"},
      {R"({"name": "a", "port": 1, "rate": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name": "a", "port": 1, "rate": 1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 36",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"name": "a", "port": "8000"})",
       "invalid type: string \"8000\", expected u16 at line 1 column 28",
       "invalid type: string \"8000\", expected u16"},
      {R"({"name": true, "port": 1})", "invalid type: boolean `true`, expected a string at line 1 column 13",
       "invalid type: boolean `true`, expected a string"},
      {R"({"name": [1], "port": 1})", "invalid type: sequence, expected a string at line 1 column 10",
       "invalid type: sequence, expected a string"},
      {R"({"name": "a", "port": 1, "on": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 36",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"name": "a", "port": 1, "gain": "-6"})",
       "invalid type: string \"-6\", expected f32 at line 1 column 37",
       "invalid type: string \"-6\", expected f32"},
      {R"({"name": "a", "port": 1, "inner": null})",
       "invalid type: null, expected struct Inner at line 1 column 38",
       "invalid type: null, expected struct Inner"},
      {R"({"name": "a", "port": 1, "inner": {"label": 5}})",
       "invalid type: integer `5`, expected a string at line 1 column 45",
       "invalid type: integer `5`, expected a string"},
      {R"({"name": "a", "port": 1, "name": "a"})",
       "duplicate field `name` at line 1 column 31", "duplicate field `name`"},
      {R"({"port": 1})", "missing field `name` at line 1 column 11", "missing field `name`"},
      {R"({})", "missing field `name` at line 1 column 2", "missing field `name`"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6",
       "invalid type: string \"text\", expected struct Sample"},
      {R"({"name": "a\"b\n", "port": {}})",
       "invalid type: map, expected u16 at line 1 column 28",
       "invalid type: map, expected u16"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 2 elements at line 1 column 5",
       "invalid length 1, expected struct Sample with 2 elements"},
      {R"(["a", 1, 2, null, null, true, 0, {}, 9])",
       "invalid length 9, expected fewer elements in array at line 1 column 39",
       "invalid length 9, expected fewer elements in array"},
      {R"([null, 1])", "invalid type: null, expected a string at line 1 column 5",
       "invalid type: null, expected a string"},
  };
  // Each text runs through both origins; the argument message must equal the file message without
  // its position.
  for (const auto& c : cases) {
    auto from_file = decode(c.text, Origin::file);
    ASSERT_FALSE(from_file.has_value()) << c.text;
    EXPECT_EQ(from_file.error(), c.file_message) << c.text;
    auto from_argument = decode(c.text, Origin::argument);
    ASSERT_FALSE(from_argument.has_value()) << c.text;
    EXPECT_EQ(from_argument.error(), c.argument_message) << c.text;
  }
}

// The unknown key may repeat, unlike "name". Null makes note nullopt, the integer -6 is read as a
// float, and "inner": {} keeps the default label.
TEST(JsonDecode, ObjectAndArrayFormsFillTheRecord) {
  auto object = decode(
      R"({"note": null, "name": "n", "port": 65535, "rate": 4294967295, "channel": 3,
          "on": true, "gain": -6, "unknown": {"deep": [1]}, "unknown": 2, "inner": {}})",
      Origin::file);
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(*object, (Sample{"n", 65535, 4294967295u, 3, std::nullopt, true, -6.0f, Inner{}}));

  // The array form fills fields by position, and trailing fields that are not given keep their
  // defaults.
  auto array = decode(R"(["n", 7, 9, null, "x"])", Origin::file);
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (Sample{"n", 7, 9, std::nullopt, "x", false, 0.0f, Inner{}}));

  // An explicit port 0 overrides the default 1, the absent rate stays 2, and a null channel is
  // nullopt.
  auto defaults = decode(R"({"name": "n", "port": 0, "channel": null})", Origin::file);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(*defaults, (Sample{"n", 0, 2, std::nullopt, std::nullopt, false, 0.0f, Inner{}}));
}

TEST(JsonDecode, NumbersBeyondTheFloatRangeBecomeInfinityOfTheirSign) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kLargest = std::numeric_limits<float>::max();
  struct Case {
    std::string number;
    float gain;
  };
  const std::vector<Case> cases = {
      {"1e300", kInfinity},
      {"-1e300", -kInfinity},
      {"3.5e38", kInfinity},
      {"-3.5e38", -kInfinity},
      {"340282346638528859811704183484516925440", kLargest},  // exactly the largest float
      {"3.4028235e38", kLargest},                             // rounds down onto it
      {"-3.4028235e38", -kLargest},
      {"340282356779733623858607532500980858880", kLargest},   // the double just under halfway
      {"340282356779733661637539395458142568448", kInfinity},  // halfway: rounds to even, up
      {"1000", 1000.0F},
      {"-6.5", -6.5F},
      {"18446744073709551615", 18446744073709551615.0F},
      {"1e-60", 0.0F},  // below the smallest float: zero, not an error
  };
  for (const auto& c : cases) {
    // Each number is embedded as the gain of an otherwise valid record.
    auto sample = decode(R"({"name": "n", "port": 1, "gain": )" + c.number + "}", Origin::file);
    ASSERT_TRUE(sample.has_value()) << c.number << ": " << sample.error();
    EXPECT_EQ(sample->gain, c.gain) << c.number;
  }
  // Also checked at compile time, which shows narrow_to_f32 can be evaluated as a constant.
  static_assert(brivex::json::narrow_to_f32(1e300) == kInfinity);
  static_assert(brivex::json::narrow_to_f32(-1e300) == -kInfinity);
}

TEST(JsonDecode, ValuesHeldAsNlohmannDecodeThroughFromValue) {
  // Parsed by nlohmann rather than the app's reader, so from_value must adapt it to a Node before
  // decoding.
  const auto value = nlohmann::json::parse(R"({"name": "v", "port": 70000})");
  Sample sample;
  // With no source text there is no position, so the argument context is used and the message has
  // no line or column.
  auto seen = brivex::json::decode_record(brivex::json::from_value(value), Context::argument(),
                                          kSampleRule, sample);
  ASSERT_FALSE(seen.has_value());
  EXPECT_EQ(seen.error(), "invalid value: integer `70000`, expected u16");
}

TEST(JsonDecode, DescribeQuotesStringsReadably) {
  Node node;
  node.kind = Node::Kind::string;
  node.string = "a\"b\\c\nd\x01";
  EXPECT_EQ(brivex::json::describe(node), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
}

}  // namespace
