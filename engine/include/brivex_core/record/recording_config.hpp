#pragma once

#include <cstdint>
#include <string>

namespace brivex_core::record {

// The recorder's argument. The command layer decodes it from JSON; the recorder only reads it.
struct RecordingConfig {
  std::string folder;
  std::string station_name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t split_interval_mins = 0;  // 0: no timed splitting
  std::string filename_pattern;           // empty or blank: the default pattern
};

}  // namespace brivex_core::record
