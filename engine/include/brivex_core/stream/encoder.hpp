#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct lame_global_struct;

namespace brivex_core::stream {

// One LAME encoder handle turning float blocks into constant-bitrate MP3. Move-only; it lives on
// the thread that created it. Destruction closes the handle without flushing.
class Mp3Encoder {
 public:
  // `new` in the engine's vocabulary; the bitrate must be one of the sixteen supported values.
  [[nodiscard]] static std::expected<Mp3Encoder, std::string> create(std::uint32_t sample_rate,
                                                                     std::uint16_t channels,
                                                                     std::uint32_t bitrate_kbps);

  // Mono samples when the encoder has one channel, otherwise interleaved pairs (an odd last value
  // is ignored). Returns the bytes produced for this input, possibly none.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode(
      std::span<const float> samples);

  // The bytes LAME still holds, without closing its bitstream.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> flush();

  [[nodiscard]] std::uint16_t channels() const { return channels_; }

 private:
  struct LameClose {
    void operator()(lame_global_struct* handle) const;
  };
  using Handle = std::unique_ptr<lame_global_struct, LameClose>;

  Mp3Encoder(Handle handle, std::uint16_t channels)
      : handle_(std::move(handle)), channels_(channels) {}

  Handle handle_;
  std::uint16_t channels_;
};

// True for the bitrates (kbps) the encoder accepts.
[[nodiscard]] bool is_supported_bitrate(std::uint32_t bitrate_kbps);

}  // namespace brivex_core::stream
