/*
 * Parses JSON text with one strict recursive-descent Parser that is templated on a builder. With
 * ValueBuilder the grammar yields an nlohmann::json value, and with NodeBuilder it yields a Node
 * tree that keeps byte spans and repeated keys. The Parser moves a single cursor through the text,
 * tracks the nesting depth, and calls the builder's static set_* functions on the slot it is
 * filling; push_item and member_slot return the child slot that the next parse_value fills. A
 * failure records a message and how many bytes count as read, and run turns that into the returned
 * error. to_value and from_value convert between the two trees.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "json/utf8.hpp"

namespace brivex::json {

namespace {

using nlohmann::json;

// Holds the message of the first failure and how many bytes of the text it counts as read;
// position_suffix turns that count into a line and column.
struct Failure {
  std::string message;
  std::size_t consumed = 0;
};

// Builds nlohmann::json values straight from the parser.
struct ValueBuilder {
  using Value = json;
  // Each setter replaces the whole value, which also resets a slot that operator[] hands back a
  // second time for a repeated key.
  static void set_null(Value& v) { v = nullptr; }
  static void set_bool(Value& v, bool b) { v = b; }
  static void set_signed(Value& v, std::int64_t n) { v = n; }
  static void set_unsigned(Value& v, std::uint64_t n) { v = n; }
  static void set_floating(Value& v, double d) { v = d; }
  static void set_string(Value& v, std::string&& s) { v = std::move(s); }
  static void begin_array(Value& v) { v = json::array(); }
  static Value& push_item(Value& v) { return v.get_ref<json::array_t&>().emplace_back(); }
  static void begin_object(Value& v) { v = json::object(); }
  // key_end has no place in nlohmann::json, and operator[] returns the existing slot for a key
  // that is already present, so a repeated key keeps only its last value.
  static Value& member_slot(Value& v, std::string&& key, std::size_t /*key_end*/) {
    return v.get_ref<json::object_t&>()[std::move(key)];
  }
  // Spans are dropped for the same reason, so values from parse() carry no positions.
  static void set_span(Value&, std::size_t, std::size_t) {}
};

// Only the fields that match the kind it sets are meaningful; the other fields keep their
// defaults.
struct NodeBuilder {
  using Value = Node;
  static void set_null(Value& v) { v.kind = Node::Kind::null; }
  static void set_bool(Value& v, bool b) {
    v.kind = Node::Kind::boolean;
    v.boolean = b;
  }
  static void set_signed(Value& v, std::int64_t n) {
    v.kind = Node::Kind::signed_integer;
    v.signed_integer = n;
  }
  static void set_unsigned(Value& v, std::uint64_t n) {
    v.kind = Node::Kind::unsigned_integer;
    v.unsigned_integer = n;
  }
  static void set_floating(Value& v, double d) {
    v.kind = Node::Kind::floating;
    v.floating = d;
  }
  static void set_string(Value& v, std::string&& s) {
    v.kind = Node::Kind::string;
    v.string = std::move(s);
  }
  static void begin_array(Value& v) { v.kind = Node::Kind::array; }
  // The returned reference points into items and is used only while that item is parsed; the next
  // emplace_back on the same vector comes after that, so reallocation cannot leave it dangling.
  static Value& push_item(Value& v) { return v.items.emplace_back(); }
  static void begin_object(Value& v) { v.kind = Node::Kind::object; }
  // Appends a new member even when the key is already present, so the object keeps every
  // occurrence in text order and decode_record can refuse duplicates.
  static Value& member_slot(Value& v, std::string&& key, std::size_t key_end) {
    Member& member = v.members.emplace_back();
    member.key = std::move(key);
    member.key_end = key_end;
    return member.value;
  }
  // Called by parse_value once the value is complete, with begin at its first character and end
  // one past its last.
  static void set_span(Value& v, std::size_t begin, std::size_t end) {
    v.begin = begin;
    v.end = end;
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the digit value of a hex character in either case, or -1 for any other character;
// parse_hex4 reports -1 as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 UTF-8 bytes, chosen by range. For example, 0xE9 is at least 0x80
// and below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3 followed by 0x80|(0xE9&0x3F) = 0xA9.
// Callers pass at most 0x10FFFF: a single escape is at most 0xFFFF, and the largest surrogate pair
// gives 0x10FFFF.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A Parser is used for one document: pos_ and depth_ start at zero and are never reset, and
// failure() has meaning only after parse_document has returned false.
template <class Builder>
class Parser {
 public:
  using Value = typename Builder::Value;

  explicit Parser(std::string_view text) : text_(text) {}

  // Whitespace is allowed before and after the value. Empty or all-whitespace text fails at its
  // end, and anything after the value fails with "trailing characters".
  bool parse_document(Value& out) {
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (!parse_value(out)) return false;
    skip_whitespace();
    if (!at_end()) return fail_here("trailing characters");
    return true;
  }

  const Failure& failure() const { return failure_; }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Only the four JSON whitespace characters are skipped; a form feed, for example, ends the skip
  // and then fails as an unexpected character.
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }

  // The offending character counts as read, as it would for someone reading along.
  bool fail_here(const char* message) {
    failure_ = {message, pos_ + 1};
    return false;
  }
  // When the text stops early, all of it counts as read, so the position is the end of the text.
  bool fail_at_end(const char* message) {
    failure_ = {message, text_.size()};
    return false;
  }
  // Used for failures found only after a token is complete, such as an out-of-range number, so the
  // position is the token's end.
  bool fail_after(const char* message, std::size_t consumed) {
    failure_ = {message, consumed};
    return false;
  }

  bool parse_value(Value& out) {
    // begin is taken before dispatch, so the span of a string or container starts at its quote or
    // bracket.
    const std::size_t begin = pos_;
    switch (peek()) {
      case 'n':
        if (!parse_literal("null")) return false;
        Builder::set_null(out);
        break;
      case 't':
        if (!parse_literal("true")) return false;
        Builder::set_bool(out, true);
        break;
      case 'f':
        if (!parse_literal("false")) return false;
        Builder::set_bool(out, false);
        break;
      case '"': {
        ++pos_;
        std::string text;
        if (!parse_string(text)) return false;
        Builder::set_string(out, std::move(text));
        break;
      }
      case '[':
        if (!parse_array(out)) return false;
        break;
      case '{':
        if (!parse_object(out)) return false;
        break;
      default:
        // A number starts with '-' or a digit; a leading '+' or '.' gets "expected value".
        if (peek() == '-' || is_digit(peek())) {
          if (!parse_number(out)) return false;
          break;
        }
        return fail_here("expected value");
    }
    // Called after the value is complete, so pos_ is one past its last character, for example one
    // past an array's closing bracket.
    Builder::set_span(out, begin, pos_);
    return true;
  }

  // Matches the word byte by byte, starting from the character that chose it. "nul" at the end of
  // the text reports EOF, and "nulx" reports "expected ident" at the x. A complete literal
  // followed by more characters, such as "nullx", is left for the caller to reject.
  bool parse_literal(std::string_view word) {
    for (const char expected : word) {
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() != expected) return fail_here("expected ident");
      ++pos_;
    }
    return true;
  }

  // depth_ is incremented before the check, so with kMaxDepth 127 the 128th nested container
  // fails, and its bracket counts as read. Each successful close decrements depth_ again. On
  // success this also steps past the opening bracket.
  bool enter_container() {
    if (++depth_ > kMaxDepth) return fail_here("recursion limit exceeded");
    ++pos_;
    return true;
  }

  // A ']' right after '[' gives an empty array. Otherwise values are separated by single commas,
  // and a ']' right after a comma is refused as a trailing comma.
  bool parse_array(Value& out) {
    if (!enter_container()) return false;
    Builder::begin_array(out);
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      --depth_;
      return true;
    }
    for (;;) {
      // push_item adds the slot before its value is parsed, so a failing item stays in the partial
      // tree; run drops that tree along with the value.
      if (!parse_value(Builder::push_item(out))) return false;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() == ']') return fail_here("trailing comma");
    }
  }

  // Has the same shape as parse_array, but each member needs a string key, a colon and a value,
  // with whitespace allowed around each.
  bool parse_object(Value& out) {
    if (!enter_container()) return false;
    Builder::begin_object(out);
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      --depth_;
      return true;
    }
    for (;;) {
      if (peek() != '"') return fail_here("key must be a string");
      ++pos_;
      std::string key;
      if (!parse_string(key)) return false;
      // Taken right after the closing quote and before any whitespace, so decode_record reports a
      // repeated key at that quote.
      const std::size_t key_end = pos_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a value");
      // The member is added only after the colon has been checked, just before its value is
      // parsed.
      if (!parse_value(Builder::member_slot(out, std::move(key), key_end))) return false;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() == '}') return fail_here("trailing comma");
    }
  }

  // Called just past the opening quotation mark.
  bool parse_string(std::string& out) {
    // Copies each run of plain printable ASCII with a single append, then handles the byte that
    // stopped the run. A quote ends the string, a backslash starts an escape, and a byte below
    // 0x20 fails. A byte of 0x80 or more must begin a complete, valid UTF-8 sequence, which is
    // copied unchanged.
    for (;;) {
      const std::size_t run = pos_;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.data() + run, pos_ - run);
      if (at_end()) return fail_at_end("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t length = utf8_sequence_length(text_, pos_);
        // Overlong forms, encoded surrogates, values above U+10FFFF, and truncated or stray bytes
        // all give length 0 and fail at the first byte.
        if (length == 0) return fail_here("invalid unicode code point");
        out.append(text_.data() + pos_, length);
        pos_ += length;
      }
    }
  }

  bool parse_escape(std::string& out) {
    // Steps over the backslash; the character after it is consumed before the switch.
    ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a string");
    const char c = peek();
    ++pos_;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default:
        // Steps back so that the bad escape character counts as the last one read; in "\x" the
        // position is at the x.
        --pos_;
        return fail_here("invalid escape");
    }
    std::uint32_t unit = 0;
    if (!parse_hex4(unit)) return false;
    // A trailing surrogate with no leading one before it fails, positioned just past its four hex
    // digits.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return fail_after("lone leading surrogate in hex escape", pos_);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        if (at_end()) return fail_at_end("EOF while parsing a string");
        if (peek() != expected) return fail_here("unexpected end of hex escape");
        ++pos_;
      }
      std::uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail_after("lone leading surrogate in hex escape", pos_);
      }
      append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    append_code_point(out, unit);
    return true;
  }

  // Reads exactly four hex digits in either case and shifts each into unit, so unit must start at
  // zero; "00e9" gives 0xE9.
  bool parse_hex4(std::uint32_t& unit) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_at_end("EOF while parsing a string");
      const int digit = hex_value(peek());
      if (digit < 0) return fail_here("invalid escape");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  // Used after '.' and after the exponent sign, where at least one digit is required, so "1." and
  // "1e" fail.
  bool skip_digits() {
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (!is_digit(peek())) return fail_here("invalid number");
    while (!at_end() && is_digit(peek())) ++pos_;
    return true;
  }

  // Follows the JSON number grammar: an optional minus, then 0 or a digit run without a leading
  // zero, then an optional fraction and an optional exponent. "01" fails at the 1. A plain integer
  // becomes a signed or unsigned 64-bit value when it fits, and everything else becomes a double.
  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) {
      ++pos_;
      if (at_end()) return fail_at_end("EOF while parsing a value");
    }
    const std::size_t digits_start = pos_;
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fail_here("invalid number");
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      return fail_here("invalid number");
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (!skip_digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!skip_digits()) return false;
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      // Reads only the digits, without the minus sign, into an unsigned magnitude. A magnitude
      // above 2^64 - 1 gives result_out_of_range and falls through to the double path, so
      // 18446744073709551616 becomes the double 1.8446744073709552e19.
      const auto [end, error] =
          std::from_chars(text_.data() + digits_start, text_.data() + pos_, magnitude);
      (void)end;
      if (error == std::errc{}) {
        // Negating 2^63 as an int64 cannot be written, so this magnitude is set directly as the
        // minimum; larger negative magnitudes fall through to the double path.
        constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
        if (!negative) {
          Builder::set_unsigned(out, magnitude);
          return true;
        }
        if (magnitude < kMostNegative) {
          Builder::set_signed(out, -static_cast<std::int64_t>(magnitude));
          return true;
        }
        if (magnitude == kMostNegative) {
          Builder::set_signed(out, std::numeric_limits<std::int64_t>::min());
          return true;
        }
      }
    }
    double value = 0.0;
    // Parses the whole token as a double, sign included.
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
      // from_chars refuses underflow too; strtod gives the nearest value (zero or subnormal).
      const std::string copy(text_.substr(start, pos_ - start));
      value = std::strtod(copy.c_str(), nullptr);
    }
    // 1e400, for example, fails here, with the position one past its last digit.
    if (!std::isfinite(value)) return fail_after("number out of range", pos_);
    Builder::set_floating(out, value);
    return true;
  }

  // text_ is a view, so the text must outlive the Parser; pos_ is the next byte to read, and
  // depth_ counts the containers currently open.
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  Failure failure_;
};

std::string located(const Failure& failure, std::string_view text, Origin origin) {
  // Command arguments get the bare message; file text gets the line and column appended.
  if (origin == Origin::argument) return failure.message;
  return failure.message + position_suffix(text, failure.consumed);
}

template <class Builder>
std::expected<typename Builder::Value, std::string> run(std::string_view text, Origin origin) {
  // Each call gets a fresh Parser, and the value is returned only when the whole document has
  // parsed.
  Parser<Builder> parser(text);
  typename Builder::Value value;
  if (!parser.parse_document(value)) {
    return std::unexpected(located(parser.failure(), text, origin));
  }
  return value;
}

}  // namespace

const Node* Node::find(std::string_view key) const {
  // Searches from the back, so a repeated key resolves to its last occurrence, the same rule
  // parse() and to_value follow.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::expected<json, std::string> parse(std::string_view text, Origin origin) {
  return run<ValueBuilder>(text, origin);
}

std::expected<Node, std::string> parse_node(std::string_view text, Origin origin) {
  return run<NodeBuilder>(text, origin);
}

std::string position_suffix(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

// Rebuilds the value recursively. Assigning through operator[] lets a later repeated key overwrite
// an earlier one, and object keys come out in nlohmann's map order, not text order.
json to_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null: return nullptr;
    case Node::Kind::boolean: return node.boolean;
    case Node::Kind::signed_integer: return node.signed_integer;
    case Node::Kind::unsigned_integer: return node.unsigned_integer;
    case Node::Kind::floating: return node.floating;
    case Node::Kind::string: return node.string;
    case Node::Kind::array: {
      json out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      items.reserve(node.items.size());
      for (const Node& item : node.items) items.push_back(to_value(item));
      return out;
    }
    case Node::Kind::object: {
      json out = json::object();
      auto& members = out.get_ref<json::object_t&>();
      for (const Member& member : node.members) members[member.key] = to_value(member.value);
      return out;
    }
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return nullptr;
}

// Converts an nlohmann::json value into a Node so that decode_record can work on it. Every begin,
// end and key_end is 0, and null or any type not listed gives a null Node.
Node from_value(const json& value) {
  Node node;
  switch (value.type()) {
    case json::value_t::boolean:
      NodeBuilder::set_bool(node, value.get<bool>());
      break;
    case json::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      // Uses the same kinds parse_node produces for number text: negative integers become signed,
      // and all others become unsigned.
      if (n >= 0) {
        NodeBuilder::set_unsigned(node, static_cast<std::uint64_t>(n));
      } else {
        NodeBuilder::set_signed(node, n);
      }
      break;
    }
    case json::value_t::number_unsigned:
      NodeBuilder::set_unsigned(node, value.get<std::uint64_t>());
      break;
    case json::value_t::number_float:
      NodeBuilder::set_floating(node, value.get<double>());
      break;
    case json::value_t::string:
      NodeBuilder::set_string(node, value.get<std::string>());
      break;
    case json::value_t::array:
      node.kind = Node::Kind::array;
      node.items.reserve(value.size());
      for (const json& item : value) node.items.push_back(from_value(item));
      break;
    case json::value_t::object:
      node.kind = Node::Kind::object;
      node.members.reserve(value.size());
      // An nlohmann object holds each key at most once, so a Node built this way never has a
      // repeated key for decode_record to refuse.
      for (const auto& [key, item] : value.items()) {
        node.members.push_back(Member{key, 0, from_value(item)});
      }
      break;
    default:
      break;
  }
  return node;
}

}  // namespace brivex::json
