#include "brivex_core/audio/audio_levels.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "brivex_core/state/json_text.hpp"

namespace brivex_core::audio {

namespace {

constexpr float kDbFloor = -96.0F;

void append_array(std::string& out, std::span<const float> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    state::append_json_number(out, values[i]);
  }
  out += ']';
}

}  // namespace

float level_to_db(float linear) {
  // NaN fails every comparison, so it lands on the floor with zero and negatives.
  if (!(linear > 0.0F)) return kDbFloor;
  return std::max(20.0F * std::log10(linear), kDbFloor);
}

std::string AudioLevels::to_json() const {
  std::string out;
  out.reserve(64 + 16 * (peak.size() + rms.size() + peak_db.size() + rms_db.size()));
  out += "{\"peak\":";
  append_array(out, peak);
  out += ",\"rms\":";
  append_array(out, rms);
  out += ",\"peak_db\":";
  append_array(out, peak_db);
  out += ",\"rms_db\":";
  append_array(out, rms_db);
  out += '}';
  return out;
}

}  // namespace brivex_core::audio
