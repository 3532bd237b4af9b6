// libFuzzer target for the JSON reader (built and run by scripts/fuzz-json.sh).
// Beyond "no crash, no sanitizer report", it checks what the rest of the app relies on:
// both trees accept the same texts with the same messages, and whatever is accepted is
// written back (pretty and compact) as text that reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/decode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using brivex::json::Context;
using brivex::json::FieldRule;
using brivex::json::Node;
using brivex::json::Origin;

// Mirrors the decode test's record without the nested part, covering every reader the field rules
// use.
struct Record {
  std::string text;
  std::uint16_t small = 0;
  std::uint32_t large = 0;
  std::optional<std::uint16_t> maybe;
  std::optional<std::string> note;
  bool flag = false;
  float gain = 0;
};

constexpr FieldRule<Record> kFields[] = {
    {"text", true, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.text, brivex::json::read_string(n, x)); }},
    {"small", false, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.small, brivex::json::read_u16(n, x)); }},
    {"large", false, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.large, brivex::json::read_u32(n, x)); }},
    {"maybe", false, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.maybe, brivex::json::read_optional_u16(n, x)); }},
    {"note", false, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.note, brivex::json::read_optional_string(n, x)); }},
    {"flag", false, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.flag, brivex::json::read_bool(n, x)); }},
    {"gain", false, [](Record& r, const Node& n, const Context& x) {
       return brivex::json::assign(r.gain, brivex::json::read_f32(n, x)); }},
};
// Only the leading text field is required, so any array of at least one element decodes.
constexpr brivex::json::RecordRule<Record> kRule{"Record", kFields, 1,
                                                 "struct Record with 1 elements"};

// Aborting makes libFuzzer keep the input as a crash even in builds without assertions.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The same text goes through both the value parser and the node parser.
  auto value = brivex::json::parse(text, Origin::file);
  auto node = brivex::json::parse_node(text, Origin::file);
  // Both parsers must agree on whether the text is accepted.
  check(value.has_value() == node.has_value());
  if (!value) {
    // They must also agree on the message. An argument-origin parse gives the file message cut at
    // " at line "; when that is absent, find returns npos and the substring is the whole message.
    check(value.error() == node.error());
    check(brivex::json::parse(text, Origin::argument).error() ==
          value.error().substr(0, value.error().find(" at line ")));
    return 0;
  }
  // The node tree, converted back, must equal the value tree.
  check(brivex::json::to_value(*node) == *value);

  // Both the pretty and the compact output must be writable and must read back to an equal value.
  for (const bool pretty : {true, false}) {
    auto written = pretty ? brivex::json::write_pretty(*value) : brivex::json::write_compact(*value);
    check(written.has_value());
    auto back = brivex::json::parse(*written, Origin::file);
    check(back.has_value());
    check(*back == *value);
  }

  // The decode results are discarded, since only a crash or a sanitizer report counts, in both the
  // file and the argument context.
  Record record;
  (void)brivex::json::decode_record(*node, Context::file(text), kRule, record);
  Record from_argument;
  (void)brivex::json::decode_record(*node, Context::argument(), kRule, from_argument);
  return 0;
}
