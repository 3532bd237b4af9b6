/*
 * Turns parsed JSON nodes into typed values and builds the messages for mismatches. Each reader
 * checks the node's kind, then either returns the value or has the Context build an error. Context
 * appends a position suffix when the source text is known. describe and debug_quoted render the
 * offending value inside those messages. The integer readers accept only unsigned values that fit
 * the target width.
 */
#include "json/decode.hpp"

#include <cmath>
#include <limits>

#include "json/number_text.hpp"
#include "json/reader.hpp"

namespace brivex::json {

namespace {

// Like a debug print of the text: quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Position at which a value of the wrong kind is noticed: the whole scalar has been read,
// but only the opening bracket of an array or object.
std::size_t noticed_at(const Node& node) { return node.is_container() ? node.begin + 1 : node.end; }

template <class Unsigned>
Result<Unsigned> read_unsigned(const Node& node, const Context& context, std::string_view name) {
  switch (node.kind) {
    case Node::Kind::unsigned_integer:
      // An in-range unsigned value converts. One too large for the width, such as 70000 for u16,
      // falls through to the same invalid-value error that a negative integer gets.
      if (node.unsigned_integer <= std::numeric_limits<Unsigned>::max()) {
        return static_cast<Unsigned>(node.unsigned_integer);
      }
      [[fallthrough]];
    case Node::Kind::signed_integer:
      // Value errors point at node.end, after the whole number has been read.
      return context.fail("invalid value: " + describe(node) + ", expected " + std::string(name),
                          node.end);
    default:
      // Floats, strings, booleans, null and containers are type errors rather than value errors.
      return context.invalid_type(node, name);
  }
}

}  // namespace

std::string Context::locate(std::string message, std::size_t consumed) const {
  // Without source text, the message is returned without a position.
  if (source_) message += position_suffix(*source_, consumed);
  return message;
}

std::unexpected<std::string> Context::invalid_type(const Node& node, std::string_view what) const {
  return fail("invalid type: " + describe(node) + ", expected " + std::string(what),
              noticed_at(node));
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::signed_integer: return "integer `" + std::to_string(node.signed_integer) + "`";
    case Node::Kind::unsigned_integer:
      return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case Node::Kind::floating: return "floating point `" + format_double(node.floating) + "`";
    case Node::Kind::string: return "string " + debug_quoted(node.string);
    case Node::Kind::array: return "sequence";
    case Node::Kind::object: return "map";
  }
  // Fallback for a kind value outside the cases above.
  return "null";
}

Result<std::string> read_string(const Node& node, const Context& context) {
  if (node.kind != Node::Kind::string) return context.invalid_type(node, "a string");
  return node.string;
}

Result<std::optional<std::string>> read_optional_string(const Node& node, const Context& context) {
  // null yields an empty optional. Any other non-string kind is a type error and is not treated as
  // absent.
  if (node.kind == Node::Kind::null) return std::optional<std::string>();
  if (node.kind != Node::Kind::string) return context.invalid_type(node, "a string");
  return std::optional<std::string>(node.string);
}

Result<bool> read_bool(const Node& node, const Context& context) {
  if (node.kind != Node::Kind::boolean) return context.invalid_type(node, "a boolean");
  return node.boolean;
}

Result<std::uint16_t> read_u16(const Node& node, const Context& context) {
  return read_unsigned<std::uint16_t>(node, context, "u16");
}

Result<std::uint32_t> read_u32(const Node& node, const Context& context) {
  return read_unsigned<std::uint32_t>(node, context, "u32");
}

Result<std::optional<std::uint16_t>> read_optional_u16(const Node& node, const Context& context) {
  if (node.kind == Node::Kind::null) return std::optional<std::uint16_t>();
  // Reuses read_u16, so the range and type errors match those of the required reader.
  auto value = read_u16(node, context);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::uint16_t>(*value);
}

Result<std::optional<std::uint32_t>> read_optional_u32(const Node& node, const Context& context) {
  if (node.kind == Node::Kind::null) return std::optional<std::uint32_t>();
  auto value = read_u32(node, context);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::uint32_t>(*value);
}

Result<float> read_f32(const Node& node, const Context& context) {
  switch (node.kind) {
    // Any JSON number is accepted. Integers convert directly and may round above 2^24, while
    // doubles go through narrow_to_f32.
    case Node::Kind::signed_integer: return static_cast<float>(node.signed_integer);
    case Node::Kind::unsigned_integer: return static_cast<float>(node.unsigned_integer);
    case Node::Kind::floating: return narrow_to_f32(node.floating);
    default: return context.invalid_type(node, "f32");
  }
}

namespace detail {

// Keys appear in backticks, for example "missing field `host`".
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// For example, a length of 3 against the stream rule gives "invalid length 3, expected struct
// StreamConfig with 8 elements".
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace detail

}  // namespace brivex::json
