#pragma once

#include <span>
#include <vector>

namespace brivex_core::stream {

// Prepares one frame for the encoder: applies the stream gain and keeps LAME away from values
// that abort it inside its own assertions (non-finite samples, magnitudes near 1e5). Normal audio
// passes bit for bit; at unity gain a clean frame is handed on without a copy.
class EncoderInput {
 public:
  // Far above what any gain the interface offers makes of a full-scale input (+36 dBFS).
  static constexpr float kMagnitudeLimit = 64.0F;

  // The samples LAME should see. The result points into `samples` or into this object's scratch
  // buffer and stays valid until the next call. The scratch grows to the largest frame seen and
  // is then reused, so steady streaming allocates nothing here.
  [[nodiscard]] std::span<const float> prepare(std::span<const float> samples, float gain);

 private:
  std::vector<float> scratch_;
};

// A value LAME can take: non-finite becomes 0, magnitudes are limited to kMagnitudeLimit.
[[nodiscard]] float guard_sample(float value);

}  // namespace brivex_core::stream
