#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brivex_core::record {

// One finished recording file.
struct RecordingFile {
  std::string path;
  std::uint64_t duration_secs = 0;  // monotonic time the file was open, whole seconds
  std::uint64_t size_bytes = 0;     // size after closing; 0 when it could not be read

  // Compact JSON: {"path":..,"duration_secs":..,"size_bytes":..}
  [[nodiscard]] std::string to_json() const;
};

// What stopping a recording returns: every file in the order of closing.
struct RecordingSummary {
  std::vector<RecordingFile> files;
  std::uint64_t total_duration_secs = 0;

  // Compact JSON: {"files":[..],"total_duration_secs":..}
  [[nodiscard]] std::string to_json() const;
};

}  // namespace brivex_core::record
