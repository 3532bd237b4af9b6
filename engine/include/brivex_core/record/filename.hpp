#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "brivex_core/record/recording_config.hpp"

namespace brivex_core::record {

inline constexpr const char* kDefaultFilenamePattern = "{station}_{date}_{time}";

// The file name for one recording file: the pattern with its placeholders filled from the station
// name and one reading of the local clock, '/' and '\' made '-', "_partNN" when `part` is not 0,
// and ".wav". Never contains a path separator.
[[nodiscard]] std::string make_filename(const RecordingConfig& config, std::uint32_t part);

// The same for a given moment; the clock is read by the caller.
[[nodiscard]] std::string make_filename(const RecordingConfig& config, std::uint32_t part,
                                        std::chrono::system_clock::time_point now);

// The station segment of a file name: spaces made '-', lower-cased, then only letters, numbers,
// '-' and '_' kept.
[[nodiscard]] std::string station_segment(const std::string& station_name);

// `name` joined under `folder` as one more path component.
[[nodiscard]] std::string join_path(const std::string& folder, const std::string& name);

}  // namespace brivex_core::record
