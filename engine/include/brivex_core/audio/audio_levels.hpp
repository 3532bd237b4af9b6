#pragma once

#include <span>
#include <string>
#include <vector>

namespace brivex_core::audio {

// One meter reading, one value per channel in every array.
struct AudioLevels {
  std::vector<float> peak;     // held peak, linear
  std::vector<float> rms;      // RMS of the last processed block, linear
  std::vector<float> peak_db;  // floor -96
  std::vector<float> rms_db;   // floor -96

  // Compact JSON, keys in the order above; each number in the shortest form that reads back
  // as the same float, a non-finite value as null.
  [[nodiscard]] std::string to_json() const;
};

// The same text as AudioLevels{peak, rms, db of each, db of each}.to_json(), built straight from
// the linear values, so a polled reading costs only the answer text.
[[nodiscard]] std::string levels_json(std::span<const float> peak, std::span<const float> rms);

// 20 log10(x) in single precision, floored at -96; -96 for zero, negatives and NaN.
[[nodiscard]] float level_to_db(float linear);

}  // namespace brivex_core::audio
