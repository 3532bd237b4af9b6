#pragma once

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

namespace brivex_core::audio {

// A linear gain written by the command thread and read by the audio threads without a lock.
// The value orders nothing else, so relaxed loads and stores are enough.
class AtomicGain {
 public:
  explicit AtomicGain(float linear = 1.0F) : bits_(std::bit_cast<std::uint32_t>(linear)) {}

  void set_linear(float linear) {
    bits_.store(std::bit_cast<std::uint32_t>(linear), std::memory_order_relaxed);
  }

  // Single precision throughout, so 0 dB stores exactly 1.0.
  void set_db(float db) {
    const float exponent = db / 20.0F;
    set_linear(std::pow(10.0F, exponent));
  }

  [[nodiscard]] float get() const {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
  }

  [[nodiscard]] std::uint32_t bits() const { return bits_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_;
};

// The recorder and the streamer leave samples untouched this close to unity.
[[nodiscard]] inline bool is_unity_gain(float gain) {
  return std::fabs(gain - 1.0F) < 1e-6F;
}

}  // namespace brivex_core::audio
