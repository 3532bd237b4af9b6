#pragma once

#include <memory>
#include <vector>

namespace brivex_core::audio {

// One captured block of interleaved stereo samples (left, right, ...). The samples are stored
// once and shared by every consumer; copying a frame copies the reference.
struct AudioFrame {
  std::shared_ptr<const std::vector<float>> samples;

  [[nodiscard]] std::size_t size() const { return samples ? samples->size() : 0; }
  [[nodiscard]] const float* data() const { return samples ? samples->data() : nullptr; }
};

}  // namespace brivex_core::audio
