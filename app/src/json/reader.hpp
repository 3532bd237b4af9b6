#pragma once

// Strict JSON reader. Its messages are the ones the operator sees inside "Failed to parse …"
// texts and inside the dispatcher's invalid-args error, so their wording is fixed:
//   "EOF while parsing a value", "EOF while parsing an object", "EOF while parsing a list",
//   "EOF while parsing a string", "expected value", "expected ident", "expected `:`",
//   "expected `,` or `}`", "expected `,` or `]`", "key must be a string", "trailing comma",
//   "trailing characters", "invalid number", "number out of range", "invalid escape",
//   "lone leading surrogate in hex escape", "invalid unicode code point",
//   "control character (\u0000-\u001F) found while parsing a string",
//   "recursion limit exceeded" (128 nested arrays and objects; 127 are accepted).
// Text read from a file gets " at line {} column {}" appended: the line counted from 1 and
// the column (in bytes) of the last character read on it, 0 when none was.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/node.hpp"

namespace brivex::json {

enum class Origin {
  file,      // messages end with the position
  argument,  // a command argument: messages carry no position
};

inline constexpr int kMaxDepth = 127;

// Any JSON value. Integers within the signed or unsigned 64-bit range stay integers, every
// other number becomes a double; a key given twice keeps its last value; object keys come out
// in byte order (nlohmann's map order).
std::expected<nlohmann::json, std::string> parse(std::string_view text, Origin origin);

// The same grammar, kept as a Node tree for typed decoding (see decode.hpp).
std::expected<Node, std::string> parse_node(std::string_view text, Origin origin);

// " at line {} column {}" for the first `consumed` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t consumed);

// Conversions between the two trees. to_value keeps the last of repeated keys; from_value
// gives a Node without source positions.
nlohmann::json to_value(const Node& node);
Node from_value(const nlohmann::json& value);

}  // namespace brivex::json
