/*
 * Turns raw interleaved samples of four formats into floats around -1 to 1, and tests a float
 * block for any sample above the signal threshold. Integer samples are read one at a time with
 * memcpy, so the source buffer need not be aligned for the sample type.
 */
#include "sample_conversion.hpp"

#include <cmath>
#include <cstring>

namespace brivex_core::audio {

namespace {

// Reads out.size() samples of type Sample from data, so the caller must supply at least that many
// bytes' worth.
template <typename Sample, typename Convert>
void convert_each(const void* data, std::span<float> out, Convert convert) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < out.size(); ++i) {
    Sample sample{};
    std::memcpy(&sample, bytes + i * sizeof(Sample), sizeof(Sample));
    out[i] = convert(sample);
  }
}

}  // namespace

bool is_convertible(alsa::SampleFormat format) {
  using alsa::SampleFormat;
  return format == SampleFormat::F32 || format == SampleFormat::I32 ||
         format == SampleFormat::I16 || format == SampleFormat::U16;
}

void convert_to_float(const alsa::InputBlock& block, std::span<float> out) {
  using alsa::SampleFormat;
  // Converts exactly sample_count samples, so out must be at least that long; the sink ensures
  // this by growing its buffer first.
  out = out.first(block.sample_count);
  switch (block.format) {
    case SampleFormat::F32:
      if (!out.empty()) std::memcpy(out.data(), block.data, out.size_bytes());
      return;
    case SampleFormat::I32:
      // 2^-31 is exact in single precision; the integer is rounded to a float first, so
      // 2147483647 becomes 2^31 and then exactly 1.0.
      convert_each<std::int32_t>(block.data, out,
                                 [](std::int32_t x) { return static_cast<float>(x) * 0x1p-31F; });
      return;
    case SampleFormat::I16:
      // 32767 is the scale, so -32768 lands just below -1.0 and is not clamped.
      convert_each<std::int16_t>(block.data, out,
                                 [](std::int16_t x) { return static_cast<float>(x) / 32767.0F; });
      return;
    case SampleFormat::U16:
      convert_each<std::uint16_t>(block.data, out, [](std::uint16_t x) {
        // 0 maps to -1.0 and 65535 to 1.0, so the midpoint 32768 lands just above 0.
        return (static_cast<float>(x) / 65535.0F) * 2.0F - 1.0F;
      });
      return;
    // Any other format leaves out untouched; run_capture_thread refuses such formats before a
    // stream is built.
    default:
      return;
  }
}

bool has_signal(std::span<const float> samples) {
  for (const float sample : samples) {
    // The comparison is strict, so a sample exactly at the threshold does not count as signal.
    if (std::fabs(sample) > kSignalThreshold) return true;
  }
  return false;
}

}  // namespace brivex_core::audio
