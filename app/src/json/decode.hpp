#pragma once

// Typed decoding of parsed values into records, with the reader's message forms:
//   "invalid type: {found}, expected {what}"   wrong JSON kind
//   "invalid value: {found}, expected {what}"  an integer outside the field's range
//   "invalid length {n}, expected {what}"      array form too short or too long
//   "missing field `{key}`", "duplicate field `{key}`"
// where {found} is describe(node) and {what} is "a string", "a boolean", "u16", "u32", "f32",
// "struct {Name}", "struct {Name} with {n} elements" or "fewer elements in array".
//
// How to use it (file text and command arguments alike):
//   auto node = json::parse_node(text, json::Origin::file);          // or Origin::argument
//   json::Context context = json::Context::file(text);               // or Context::argument()
//   MyRecord record;                                                 // holds the defaults
//   auto seen = json::decode_record(*node, context, kMyRecordRule, record);
// A record rule lists the fields in declaration order; each field has a reader function that
// decodes one value into the record with the read_* helpers below, e.g.
//   constexpr json::FieldRule<StreamConfig> kFields[] = {
//     {"host", true, [](StreamConfig& c, const json::Node& n, const json::Context& x) {
//        return json::assign(c.host, json::read_string(n, x)); }}, ...};
//   constexpr json::RecordRule<StreamConfig> kRule{"StreamConfig", kFields, 8,
//                                                  "struct StreamConfig with 8 elements"};
// A dispatcher holding an argument value as nlohmann::json can decode it through from_value()
// (reader.hpp); parsing the argument text with parse_node keeps repeated keys visible.
// Failures at a position: a scalar at its last character, an array or object of the wrong
// kind at its opening bracket, a repeated key at its closing quote, a missing field or a bad
// array length at the closing bracket.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/node.hpp"

namespace brivex::json {

template <class T>
using Result = std::expected<T, std::string>;

// Where a message is going: a file's text (the text must outlive the context) or an argument.
class Context {
 public:
  static Context argument() { return Context(std::nullopt); }
  static Context file(std::string_view text) { return Context(text); }

  bool has_positions() const { return source_.has_value(); }
  // The message, with " at line {} column {}" for the first `consumed` bytes of a file.
  std::string locate(std::string message, std::size_t consumed) const;
  std::unexpected<std::string> fail(std::string message, std::size_t consumed) const {
    return std::unexpected(locate(std::move(message), consumed));
  }
  // "invalid type: {describe(node)}, expected {what}" at the node.
  std::unexpected<std::string> invalid_type(const Node& node, std::string_view what) const;

 private:
  explicit Context(std::optional<std::string_view> source) : source_(source) {}
  std::optional<std::string_view> source_;
};

// The found-value description: null, boolean `true`, integer `70000`, floating point
// `48000.0`, string "text", sequence, map.
std::string describe(const Node& node);

Result<std::string> read_string(const Node& node, const Context& context);
Result<std::optional<std::string>> read_optional_string(const Node& node, const Context& context);
Result<bool> read_bool(const Node& node, const Context& context);
Result<std::uint16_t> read_u16(const Node& node, const Context& context);
Result<std::uint32_t> read_u32(const Node& node, const Context& context);
Result<std::optional<std::uint16_t>> read_optional_u16(const Node& node, const Context& context);
Result<std::optional<std::uint32_t>> read_optional_u32(const Node& node, const Context& context);
// Any number, integer or not (a 32-bit float argument such as a gain in dB).
Result<float> read_f32(const Node& node, const Context& context);

// Stores a decoded value into a field, or passes the failure on.
template <class T, class U>
Result<void> assign(T& field, Result<U>&& decoded) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  field = std::move(*decoded);
  return {};
}

template <class Record>
struct FieldRule {
  std::string_view key;
  bool required;  // missing in an object: "missing field `{key}`"; else the field keeps its default
  Result<void> (*read)(Record& record, const Node& value, const Context& context);
};

template <class Record>
struct RecordRule {
  std::string_view name;  // "SessionConfig" gives "struct SessionConfig"
  std::span<const FieldRule<Record>> fields;
  // Array form: fewer values than this fail with "invalid length {n}, expected
  // {short_array_expected}"; fields past the given values keep their defaults.
  std::size_t min_items;
  std::string_view short_array_expected;
};

inline constexpr std::size_t kMaxFields = 32;  // per record rule
// Which fields the value supplied, by their index in the rule.
using FieldsSeen = std::bitset<kMaxFields>;

namespace detail {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
}  // namespace detail

// Decodes an object (keys matched exactly; unknown keys ignored; a known key given twice
// fails) or an array of the values in field order into `record`, which holds the defaults.
template <class Record>
Result<FieldsSeen> decode_record(const Node& node, const Context& context,
                                 const RecordRule<Record>& rule, Record& record) {
  FieldsSeen seen;
  const auto& fields = rule.fields;
  if (node.kind == Node::Kind::object) {
    for (const Member& member : node.members) {
      std::size_t index = 0;
      while (index < fields.size() && fields[index].key != member.key) ++index;
      if (index == fields.size()) continue;
      if (seen.test(index)) {
        return context.fail(detail::duplicate_field(member.key), member.key_end);
      }
      seen.set(index);
      if (auto read = fields[index].read(record, member.value, context); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (fields[index].required && !seen.test(index)) {
        return context.fail(detail::missing_field(fields[index].key), node.end);
      }
    }
    return seen;
  }
  if (node.kind == Node::Kind::array) {
    const std::size_t given = node.items.size() < fields.size() ? node.items.size() : fields.size();
    for (std::size_t index = 0; index < given; ++index) {
      seen.set(index);
      if (auto read = fields[index].read(record, node.items[index], context); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    if (node.items.size() < rule.min_items) {
      return context.fail(detail::invalid_length(node.items.size(), rule.short_array_expected),
                          node.end);
    }
    if (node.items.size() > fields.size()) {
      return context.fail(detail::invalid_length(node.items.size(), "fewer elements in array"),
                          node.end);
    }
    return seen;
  }
  return context.invalid_type(node, "struct " + std::string(rule.name));
}

}  // namespace brivex::json
