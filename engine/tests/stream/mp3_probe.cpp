/*
 * Decodes a whole MP3 buffer in memory through mpg123's feed mode into interleaved 32-bit floats
 * with their rate and channel count. It also measures a tone on the first channel with a Goertzel
 * filter, reporting RMS level in dBFS and the share of energy at the chosen frequency.
 */
#include "mp3_probe.hpp"

#include <mpg123.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace brivex_test {
namespace {

// Lets the unique_ptr free the handle on every return path.
struct HandleDelete {
  void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

}  // namespace

std::expected<DecodedAudio, std::string> decode_mp3(std::span<const std::uint8_t> bytes) {
  int error = MPG123_OK;
  const std::unique_ptr<mpg123_handle, HandleDelete> handle(mpg123_new(nullptr, &error));
  if (!handle) return std::unexpected(std::string("mpg123_new: ") + mpg123_plain_strerror(error));
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // After clearing all formats, only float32 is allowed at the listed rates, so the output buffer
  // can always be read as floats.
  mpg123_format_none(handle.get());
  for (const long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(handle.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open_feed(handle.get()) != MPG123_OK) {
    return std::unexpected(std::string("mpg123_open_feed: ") + mpg123_strerror(handle.get()));
  }

  DecodedAudio audio;
  std::vector<unsigned char> out(1 << 16);
  const unsigned char* input = bytes.data();
  std::size_t input_size = bytes.size();
  while (true) {
    std::size_t produced = 0;
    const int rc =
        mpg123_decode(handle.get(), input, input_size, out.data(), out.size(), &produced);
    // All input goes in on the first call; later calls pass none and only drain frames the decoder
    // has buffered.
    input = nullptr;
    input_size = 0;
    if (rc == MPG123_NEW_FORMAT) {
      int encoding = 0;
      // Rate and channel count come from the format the stream announces.
      mpg123_getformat(handle.get(), &audio.rate, &audio.channels, &encoding);
    }
    const auto* floats = reinterpret_cast<const float*>(out.data());
    // produced is in bytes, so dividing by sizeof(float) gives the sample count.
    audio.samples.insert(audio.samples.end(), floats, floats + produced / sizeof(float));
    // NEED_MORE means the single fed buffer is used up, which ends decoding normally.
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
      return std::unexpected(std::string("mpg123_decode: ") + mpg123_strerror(handle.get()));
    }
  }
  // A channel count still at zero means no format was ever announced.
  if (audio.channels == 0) return std::unexpected(std::string("no MP3 frame found"));
  return audio;
}

ToneMeasure measure_tone(const DecodedAudio& audio, double frequency, double skip_seconds) {
  const auto channels = static_cast<std::size_t>(audio.channels);
  const auto skip = static_cast<std::size_t>(skip_seconds * static_cast<double>(audio.rate));
  // Only the first channel is measured, at index i * channels in the interleaved samples.
  const std::size_t frames = audio.samples.size() / channels;
  // A default measure comes back when nothing is left after the skip.
  if (frames <= skip) return {};
  // Goertzel at the tone's frequency against the total energy of the same span.
  const double omega = 2.0 * std::numbers::pi * frequency / static_cast<double>(audio.rate);
  const double coefficient = 2.0 * std::cos(omega);
  double s1 = 0;
  double s2 = 0;
  double energy = 0;
  const std::size_t count = frames - skip;
  for (std::size_t i = skip; i < frames; ++i) {
    const double x = audio.samples[i * channels];
    energy += x * x;
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double tone_power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  const double n = static_cast<double>(count);
  ToneMeasure measure;
  // Mean square to dB: a sine of amplitude 0.5 has mean square 0.125, and 10 log10(0.125) is
  // -9.03.
  measure.rms_dbfs = 10.0 * std::log10(energy / n);
  // A pure sine of amplitude A gives tone_power ≈ (A n / 2)^2 and energy ≈ A^2 n / 2.
  measure.fraction_at_tone = energy > 0 ? 2.0 * tone_power / (n * energy) : 0.0;
  return measure;
}

}  // namespace brivex_test
