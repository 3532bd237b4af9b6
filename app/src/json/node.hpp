#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivex::json {

struct Member;

// One parsed JSON value that keeps what nlohmann::json cannot: the members of an object in
// text order with duplicates, and the byte span of every value in its source text. Typed
// decoding works on it so that a duplicate key can be refused and a failure can name its
// position in a file.
struct Node {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    signed_integer,    // a negative integer that fits in 64 bits
    unsigned_integer,  // a non-negative integer that fits in 64 bits
    floating,          // a fraction, an exponent form, or an integer outside both ranges
    string,
    array,
    object,
  };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t signed_integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0.0;
  std::string string;
  std::vector<Node> items;
  std::vector<Member> members;
  // Byte offsets in the source text: the first character, and one past the last one.
  std::size_t begin = 0;
  std::size_t end = 0;

  bool is_container() const { return kind == Kind::array || kind == Kind::object; }
  // The last member with that key (a repeated key counts with its last value), or nullptr.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // one past the closing quotation mark of the key
  Node value;
};

}  // namespace brivex::json
