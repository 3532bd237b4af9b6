/*
 * Serialises recording results to JSON by hand: a file becomes
 * {"path":...,"duration_secs":N,"size_bytes":N}, and a summary wraps its files in an array
 * followed by the total duration.
 */
#include "brivex_core/record/recording_summary.hpp"

#include "brivex_core/state/json_text.hpp"
#include "brivex_core/state/utf8.hpp"

namespace brivex_core::record {
namespace {

void append_file(std::string& out, const RecordingFile& file) {
  out += "{\"path\":";
  // A path need not be UTF-8; each stray byte shows as its own replacement character.
  state::append_json_string(out, state::utf8_lossy_each_byte(file.path));
  out += ",\"duration_secs\":" + std::to_string(file.duration_secs);
  out += ",\"size_bytes\":" + std::to_string(file.size_bytes);
  out += '}';
}

}  // namespace

std::string RecordingFile::to_json() const {
  std::string out;
  append_file(out, *this);
  return out;
}

std::string RecordingSummary::to_json() const {
  std::string out = "{\"files\":[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A comma goes before every element except the first, so an empty list gives "files":[].
    if (i != 0) out += ',';
    append_file(out, files[i]);
  }
  out += "],\"total_duration_secs\":" + std::to_string(total_duration_secs) + "}";
  return out;
}

}  // namespace brivex_core::record
