/*
 * Decodes the stream and recording configs from a command argument using table-driven rules. Each
 * record has a field table whose order is also the value order an array argument must follow. Each
 * entry gives a key, whether the key is required, and a lambda that reads one node into one
 * member. The shared decode template starts from a default-constructed record and lets
 * json::decode_record fill it. Only the error of that call is used.
 */
#include "commands/record_decoding.hpp"

namespace brivex_studio_lib::commands {

namespace {

namespace json = brivex::json;
using brivex_core::record::RecordingConfig;
using brivex_core::stream::StreamConfig;

// Each lambda reads one value and stores it through json::assign, so a wrong kind or an
// out-of-range number fails with its message. For example, port 70000 fails read_u16 with "invalid
// value: integer `70000`, expected u16".
constexpr json::FieldRule<StreamConfig> kStreamFields[] = {
    {"host", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.host, json::read_string(n, x));
     }},
    {"port", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.port, json::read_u16(n, x));
     }},
    {"mount", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.mount, json::read_string(n, x));
     }},
    {"password", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.password, json::read_string(n, x));
     }},
    {"name", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.name, json::read_string(n, x));
     }},
    {"bitrate", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.bitrate, json::read_u32(n, x));
     }},
    {"sample_rate", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.sample_rate, json::read_u32(n, x));
     }},
    {"channels", true,
     [](StreamConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.channels, json::read_u16(n, x));
     }},
};
// The count 8 equals the number of required fields in the table. The text is the expectation
// quoted in a length error.
constexpr json::RecordRule<StreamConfig> kStreamRule{"StreamConfig", kStreamFields, 8,
                                                     "struct StreamConfig with 8 elements"};

// filename_pattern is the only entry marked false (optional). When its key is left out, the member
// keeps its default-constructed value.
constexpr json::FieldRule<RecordingConfig> kRecordingFields[] = {
    {"folder", true,
     [](RecordingConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.folder, json::read_string(n, x));
     }},
    {"station_name", true,
     [](RecordingConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.station_name, json::read_string(n, x));
     }},
    {"sample_rate", true,
     [](RecordingConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.sample_rate, json::read_u32(n, x));
     }},
    {"channels", true,
     [](RecordingConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.channels, json::read_u16(n, x));
     }},
    {"split_interval_mins", true,
     [](RecordingConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.split_interval_mins, json::read_u32(n, x));
     }},
    {"filename_pattern", false,
     [](RecordingConfig& c, const json::Node& n, const json::Context& x) {
       return json::assign(c.filename_pattern, json::read_string(n, x));
     }},
};
// The count 5 covers only the required fields, while the message names all six. A five-value array
// therefore decodes with filename_pattern left at its default.
constexpr json::RecordRule<RecordingConfig> kRecordingRule{
    "RecordingConfig", kRecordingFields, 5, "struct RecordingConfig with 6 elements"};

// The record is default-constructed so that optional fields left out keep their defaults.
// decode_record writes into it in place.
template <typename Record>
json::Result<Record> decode(const json::Node& node, const json::Context& context,
                            const json::RecordRule<Record>& rule) {
  Record record;
  if (auto seen = json::decode_record(node, context, rule, record); !seen) {
    return std::unexpected(std::move(seen.error()));
  }
  return record;
}

}  // namespace

json::Result<StreamConfig> decode_stream_config(const json::Node& node,
                                                const json::Context& context) {
  return decode(node, context, kStreamRule);
}

json::Result<RecordingConfig> decode_recording_config(const json::Node& node,
                                                      const json::Context& context) {
  return decode(node, context, kRecordingRule);
}

}  // namespace brivex_studio_lib::commands
