/*
 * Plain result records for the capture and recording health queries, serialized by the to_json
 * overloads. An empty error means that no problem is reported.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brivex_core/stream/icecast.hpp"

namespace brivex_studio_lib::commands {

struct CaptureHealth {
  bool capturing = false;
  bool signal_present = false;
  std::optional<std::string> error;
};

// active is set only while a recording handle is held, and error is that handle's health_error.
struct RecordingHealth {
  bool active = false;
  std::optional<std::string> error;
};

// Compact JSON, keys in the order the interface reads them.
[[nodiscard]] std::string to_json(const CaptureHealth& health);
[[nodiscard]] std::string to_json(const brivex_core::stream::StreamStatus& status);
[[nodiscard]] std::string to_json(const RecordingHealth& health);

}  // namespace brivex_studio_lib::commands
