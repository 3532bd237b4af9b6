#include "brivex_core/stream/encoder_input.hpp"

#include <cmath>

#include "brivex_core/audio/gain.hpp"

namespace brivex_core::stream {
namespace {

// Written as a branch-free reduction so the compiler can vectorise the scan; NaN fails the
// comparison and so counts as out of range.
bool all_in_range(std::span<const float> samples) {
  bool in_range = true;
  for (const float value : samples) {
    in_range &= std::fabs(value) <= EncoderInput::kMagnitudeLimit;
  }
  return in_range;
}

}  // namespace

float guard_sample(float value) {
  if (std::fabs(value) <= EncoderInput::kMagnitudeLimit) return value;
  if (!std::isfinite(value)) return 0.0F;
  return std::copysign(EncoderInput::kMagnitudeLimit, value);
}

std::span<const float> EncoderInput::prepare(std::span<const float> samples, float gain) {
  const bool unity = audio::is_unity_gain(gain);
  if (unity && all_in_range(samples)) return samples;

  if (scratch_.size() < samples.size()) scratch_.resize(samples.size());
  const std::span<float> out(scratch_.data(), samples.size());
  if (unity) {
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = guard_sample(samples[i]);
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] * gain;
    if (!all_in_range(out)) {
      for (float& value : out) value = guard_sample(value);
    }
  }
  return out;
}

}  // namespace brivex_core::stream
