#pragma once

// Decodes MP3 bytes with libmpg123 and measures a tone in the result, so tests judge what a
// listener would hear rather than the bytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brivex_test {

struct DecodedAudio {
  long rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
};

[[nodiscard]] std::expected<DecodedAudio, std::string> decode_mp3(
    std::span<const std::uint8_t> bytes);

struct ToneMeasure {
  double rms_dbfs = 0;          // level of the first channel
  double fraction_at_tone = 0;  // share of that channel's energy at the tone's frequency
};

// Over the first channel, skipping `skip_seconds` at the start (decoder warm-up, stream joins).
[[nodiscard]] ToneMeasure measure_tone(const DecodedAudio& audio, double frequency,
                                       double skip_seconds);

}  // namespace brivex_test
