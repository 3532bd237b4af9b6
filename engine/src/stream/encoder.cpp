/*
 * Wraps a LAME handle as an MP3 encoder. create() applies sample rate, channel count, a bitrate
 * from the supported list and quality, then builds the encoder, failing with a named LAME error at
 * the first rejected step. encode() turns float samples into MP3 bytes, mono or interleaved, and
 * flush() drains what LAME still holds.
 */
#include "brivex_core/stream/encoder.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <string>

namespace brivex_core::stream {
namespace {

// MPEG tables also hold 56 and 144; the stream offers only these.
constexpr std::array<std::uint32_t, 16> kSupportedBitrates = {
    8, 16, 24, 32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// LAME's documented worst case for one flush.
constexpr std::size_t kFlushBufferBytes = 7200;

// Codes with no name keep their number, e.g. -7 gives "Other(-7)".
std::string other_code(int code) {
  return "Other(" + std::to_string(code) + ")";
}

// Names the codes of the setup calls; the same number means something else for encode and flush,
// e.g. -1 is "Generic" here but "BufferTooSmall" there.
std::string setup_error_name(int code) {
  switch (code) {
    case -1:
      return "Generic";
    case -10:
      return "NoMem";
    case -11:
      return "BadBRate";
    case -12:
      return "BadSampleFreq";
    case -13:
      return "InternalError";
    default:
      return other_code(code);
  }
}

std::string encode_error_name(int code) {
  switch (code) {
    case -1:
      return "BufferTooSmall";
    case -2:
      return "NoMem";
    case -3:
      return "InvalidState";
    case -4:
      return "PsychoAcoustic";
    default:
      return other_code(code);
  }
}

// LAME takes counts as int; a block this large never comes from a capture device, so the
// conversion only has to avoid overflow, not split the work.
int to_lame_count(std::size_t count) {
  // Counts above INT_MAX are clamped to INT_MAX rather than wrapping negative.
  return static_cast<int>(std::min<std::size_t>(count, INT_MAX));
}

}  // namespace

void Mp3Encoder::LameClose::operator()(lame_global_struct* handle) const {
  lame_close(handle);
}

bool is_supported_bitrate(std::uint32_t bitrate_kbps) {
  return std::ranges::find(kSupportedBitrates, bitrate_kbps) != kSupportedBitrates.end();
}

std::expected<Mp3Encoder, std::string> Mp3Encoder::create(std::uint32_t sample_rate,
                                                          std::uint16_t channels,
                                                          std::uint32_t bitrate_kbps) {
  // The owner closes the handle on every early return below.
  Handle handle(lame_init());
  if (!handle) return std::unexpected(std::string("Failed to create LAME builder"));

  // Clamping keeps the cast from wrapping; LAME itself rejects a rate it cannot use through rc.
  const auto rate = static_cast<int>(std::min<std::uint32_t>(sample_rate, INT_MAX));
  if (const int rc = lame_set_in_samplerate(handle.get(), rate); rc < 0) {
    return std::unexpected("Set sample rate: " + setup_error_name(rc));
  }
  if (const int rc = lame_set_num_channels(handle.get(), static_cast<std::uint8_t>(channels));
      rc < 0) {
    return std::unexpected("Set channels: " + setup_error_name(rc));
  }
  // Checked against the stream's own list, so a rate LAME accepts but the list omits, such as 56,
  // fails before reaching LAME.
  if (!is_supported_bitrate(bitrate_kbps)) {
    return std::unexpected("Unsupported bitrate: " + std::to_string(bitrate_kbps) + " kbps");
  }
  if (const int rc = lame_set_brate(handle.get(), static_cast<int>(bitrate_kbps)); rc < 0) {
    return std::unexpected("Set bitrate: " + setup_error_name(rc));
  }
  // Quality 0 is LAME's slowest, highest-quality setting.
  if (const int rc = lame_set_quality(handle.get(), 0); rc < 0) {
    return std::unexpected("Set quality: " + setup_error_name(rc));
  }
  // Must come after every setter; it turns the settings into a working encoder.
  if (const int rc = lame_init_params(handle.get()); rc < 0) {
    return std::unexpected("Build encoder: " + setup_error_name(rc));
  }
  // The channel count is kept so encode() can choose the mono or interleaved call.
  return Mp3Encoder(std::move(handle), channels);
}

std::expected<std::vector<std::uint8_t>, std::string> Mp3Encoder::encode(
    std::span<const float> samples) {
  const std::size_t count = samples.size();
  // Room for 1.25 bytes per sample plus the flush worst case: 1024 samples give 1024 + 256 + 7200
  // = 8480 bytes.
  std::vector<std::uint8_t> out(count + (count + 3) / 4 + kFlushBufferBytes);
  const int capacity = to_lame_count(out.size());
  int produced = 0;
  if (channels_ == 1) {
    produced = lame_encode_buffer_ieee_float(handle_.get(), samples.data(), nullptr,
                                             to_lame_count(count), out.data(), capacity);
  } else {
    // Any count other than 1 reads samples as left/right pairs: 2048 samples give 1024 frames.
    produced = lame_encode_buffer_interleaved_ieee_float(
        handle_.get(), samples.data(), to_lame_count(count / 2), out.data(), capacity);
  }
  if (produced < 0) return std::unexpected("Encode error: " + encode_error_name(produced));
  // Zero bytes is a normal result while LAME buffers input, so callers must accept an empty
  // vector.
  out.resize(static_cast<std::size_t>(produced));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> Mp3Encoder::flush() {
  std::vector<std::uint8_t> out(kFlushBufferBytes);
  // The no-gap flush drains buffered audio without ending the stream, so encoding can go on
  // afterwards.
  const int produced =
      lame_encode_flush_nogap(handle_.get(), out.data(), static_cast<int>(out.size()));
  if (produced < 0) return std::unexpected("Flush error: " + encode_error_name(produced));
  out.resize(static_cast<std::size_t>(produced));
  return out;
}

}  // namespace brivex_core::stream
