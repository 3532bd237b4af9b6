#pragma once

// JSON text out of nlohmann values. Object members come in the container's own order:
// nlohmann::json sorts keys by bytes (the station cache), nlohmann::ordered_json keeps the
// order they were added in (records written in their declaration order).
//
// write_pretty: the file form. Two spaces per level, "key": value, "{}" and "[]" for empty
// containers, no line break after the last bracket.
// write_compact: command answers, no white space at all.
// Both escape '"', '\\', \b \f \n \r \t, every other character below U+0020 as \u00xx (lower
// case); non-ASCII text and '/' stay as they are. A string that is not valid UTF-8 fails
// (its bytes could not be read back); non-finite numbers are written as null.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace brivex::json {

template <class Json>
std::expected<std::string, std::string> write_pretty(const Json& value);

template <class Json>
std::expected<std::string, std::string> write_compact(const Json& value);

extern template std::expected<std::string, std::string> write_pretty(const nlohmann::json&);
extern template std::expected<std::string, std::string> write_pretty(const nlohmann::ordered_json&);
extern template std::expected<std::string, std::string> write_compact(const nlohmann::json&);
extern template std::expected<std::string, std::string> write_compact(
    const nlohmann::ordered_json&);

}  // namespace brivex::json
