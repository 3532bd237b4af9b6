/*
 * Turns an nlohmann value into JSON text by recursive descent. write_pretty and write_compact each
 * build a Writer with the chosen layout, call write at depth 0, and return either the text
 * gathered in out_ or the first error. The Writer appends to one output string as it walks; arrays
 * and objects recurse with depth + 1, and that depth only sets the indentation in pretty mode. The
 * first failure (a string or key that is not valid UTF-8, or a binary or discarded value) stops
 * the walk, and write_text then drops the partial text. The explicit instantiations at the end
 * supply the two types the header declares extern.
 */
#include "json/writer.hpp"

#include <charconv>

#include "brivex_core/state/json_text.hpp"
#include "json/number_text.hpp"
#include "json/utf8.hpp"

namespace brivex::json {

namespace {

template <class Json>
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // `depth` is the nesting level of `value`, and new_line uses it only for indentation. A false
  // return means error_ is set and out_ ends part way through a value.
  bool write(const Json& value, int depth) {
    using Type = typename Json::value_t;
    switch (value.type()) {
      case Type::null:
        out_ += "null";
        return true;
      case Type::boolean:
        out_ += value.template get<bool>() ? "true" : "false";
        return true;
      case Type::number_integer:
        append_integer(value.template get<std::int64_t>());
        return true;
      case Type::number_unsigned:
        append_integer(value.template get<std::uint64_t>());
        return true;
      case Type::number_float:
        out_ += format_double(value.template get<double>());
        return true;
      case Type::string:
        return write_string(value.template get_ref<const std::string&>());
      case Type::array:
        return write_array(value, depth);
      case Type::object:
        return write_object(value, depth);
      case Type::binary:
      case Type::discarded:
        error_ = "binary values have no JSON text";
        return false;
    }
    return true;
  }

  std::string& out() { return out_; }
  std::string& error() { return error_; }

 private:
  template <class Integer>
  void append_integer(Integer n) {
    // The longest output is 20 characters, for example -9223372036854775808 or
    // 18446744073709551615, so 24 bytes always fit and to_chars cannot fail here.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, result.ptr);
  }

  // In pretty mode this writes a line break and then two spaces per level. At depth 2 that is "\n"
  // followed by four spaces; in compact mode it writes nothing.
  void new_line(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  // Pretty output puts each item one level deeper and the closing bracket back at `depth`, so
  // [1,2] at depth 0 becomes "[\n  1,\n  2\n]". Empty arrays skip this so they stay "[]".
  bool write_array(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "[]";
      return true;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : value) {
      if (!first) out_ += ',';
      first = false;
      new_line(depth + 1);
      if (!write(item, depth + 1)) return false;
    }
    new_line(depth);
    out_ += ']';
    return true;
  }

  bool write_object(const Json& value, int depth) {
    if (value.empty()) {
      out_ += "{}";
      return true;
    }
    out_ += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      new_line(depth + 1);
      // Keys go through the same UTF-8 check as string values, so an invalid key fails the whole
      // write.
      if (!write_string(it.key())) return false;
      out_ += pretty_ ? ": " : ":";
      if (!write(it.value(), depth + 1)) return false;
    }
    new_line(depth);
    out_ += '}';
    return true;
  }

  // Validation comes before appending, so a rejected string adds nothing to out_.
  bool write_string(const std::string& text) {
    if (!is_valid_utf8(text)) {
      error_ = "a string is not valid UTF-8";
      return false;
    }
    brivex_core::state::append_json_string(out_, text);
    return true;
  }

  bool pretty_;
  std::string out_;
  std::string error_;
};

template <class Json>
std::expected<std::string, std::string> write_text(const Json& value, bool pretty) {
  Writer<Json> writer(pretty);
  if (!writer.write(value, 0)) return std::unexpected(std::move(writer.error()));
  return std::move(writer.out());
}

}  // namespace

template <class Json>
std::expected<std::string, std::string> write_pretty(const Json& value) {
  return write_text(value, true);
}

template <class Json>
std::expected<std::string, std::string> write_compact(const Json& value) {
  return write_text(value, false);
}

template std::expected<std::string, std::string> write_pretty(const nlohmann::json&);
template std::expected<std::string, std::string> write_pretty(const nlohmann::ordered_json&);
template std::expected<std::string, std::string> write_compact(const nlohmann::json&);
template std::expected<std::string, std::string> write_compact(const nlohmann::ordered_json&);

}  // namespace brivex::json
