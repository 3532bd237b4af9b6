/*
 * Turns per-channel peak and RMS levels into a JSON object with the linear values and their
 * decibel forms. AudioLevels::to_json writes four arrays it already holds, while levels_json
 * derives the two dB arrays from the linear ones through level_to_db.
 */
#include "brivex_core/audio/audio_levels.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "brivex_core/state/json_text.hpp"

namespace brivex_core::audio {

namespace {

// Silence and anything quieter than this map to this value.
constexpr float kDbFloor = -96.0F;

template <typename Transform>
void append_array(std::string& out, std::span<const float> values, Transform transform) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    state::append_json_number(out, transform(values[i]));
  }
  out += ']';
}

void append_array(std::string& out, std::span<const float> values) {
  append_array(out, values, [](float value) { return value; });
}

// A reserve estimate: 64 bytes for keys and braces plus 16 per number; 8 values give 192, and a
// longer text only reallocates.
std::size_t json_capacity(std::size_t values) {
  return 64 + 16 * values;
}

}  // namespace

float level_to_db(float linear) {
  // NaN fails every comparison, so it lands on the floor with zero and negatives.
  if (!(linear > 0.0F)) return kDbFloor;
  // 0.5 gives about -6.02 dB; 1e-6 gives -120, which is raised to -96.
  return std::max(20.0F * std::log10(linear), kDbFloor);
}

std::string AudioLevels::to_json() const {
  std::string out;
  out.reserve(json_capacity(peak.size() + rms.size() + peak_db.size() + rms_db.size()));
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

std::string levels_json(std::span<const float> peak, std::span<const float> rms) {
  std::string out;
  // Doubled because each input value is written twice, once linear and once in dB.
  out.reserve(json_capacity(2 * (peak.size() + rms.size())));
  out += "{\"peak\":";
  append_array(out, peak);
  out += ",\"rms\":";
  append_array(out, rms);
  out += ",\"peak_db\":";
  append_array(out, peak, level_to_db);
  out += ",\"rms_db\":";
  append_array(out, rms, level_to_db);
  out += '}';
  return out;
}

}  // namespace brivex_core::audio
