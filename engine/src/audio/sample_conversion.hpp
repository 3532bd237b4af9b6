#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "alsa_input.hpp"

namespace brivex_core::audio {

// The smallest magnitude that counts as signal: 1e-6 as the nearest single-precision value.
inline constexpr float kSignalThreshold = std::bit_cast<float>(std::uint32_t{0x358637bdU});

// True for a format capture can turn into floats.
[[nodiscard]] bool is_convertible(alsa::SampleFormat format);

// Converts `block` into `out`, which must hold block.sample_count values. All arithmetic is in
// single precision and nothing is clamped. `block.format` must be convertible.
void convert_to_float(const alsa::InputBlock& block, std::span<float> out);

// True once any sample's magnitude is strictly above kSignalThreshold.
[[nodiscard]] bool has_signal(std::span<const float> samples);

}  // namespace brivex_core::audio
