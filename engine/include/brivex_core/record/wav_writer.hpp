#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>

namespace brivex_core::record {

inline constexpr std::size_t kWavHeaderBytes = 68;
inline constexpr std::size_t kWavBufferBytes = 8192;
// How much audio reaches the disk between two refreshes of the header's sizes: after a crash the
// header leaves out at most this much of what was flushed, plus the flush that crossed it.
inline constexpr std::uint32_t kWavRefreshSeconds = 1;

// What reaches the file for a sample: a NaN becomes 0 and an infinity the largest finite value of
// its sign, so no reader of the file meets a non-finite number. Finite samples pass bit for bit.
[[nodiscard]] inline float finite_sample(float value) {
  if (std::fabs(value) <= std::numeric_limits<float>::max()) return value;
  if (std::isnan(value)) return 0.0F;
  return std::copysign(std::numeric_limits<float>::max(), value);
}

// Writes one 32-bit float WAV file with the 68-byte extensible header. Samples collect in an
// 8192-byte buffer. After each kWavRefreshSeconds of audio flushed, the two size fields on disk
// are brought up to the whole frames written so far, so a file cut short by a crash or a kill
// reads as holding (nearly) all its flushed audio rather than none; finalise sets them exactly.
// The same refresh notices a file that no folder holds any more (its folder deleted under it).
//
// Every sample goes through finite_sample: an overflowing gain or a broken input never puts an
// infinity or a NaN into a recording.
//
// After a failed write the writer keeps only what reached the disk: finalise trims the file to
// whole frames and patches the sizes to match, so a file ended by a full disk is never described
// as longer than it is.
class WavWriter {
 public:
  // Creates `path` (0666 before umask), never replacing an existing file, and writes the header.
  static std::expected<WavWriter, std::string> create(const std::string& path,
                                                      std::uint16_t channels,
                                                      std::uint32_t sample_rate);

  // Like create, but when `path` ("<stem>.wav") exists takes the first free "<stem>-2.wav",
  // "<stem>-3.wav", ... instead. path() tells which name was taken.
  static std::expected<WavWriter, std::string> create_unique(const std::string& path,
                                                             std::uint16_t channels,
                                                             std::uint32_t sample_rate);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Finalises a writer that was not finalised, ignoring errors.
  ~WavWriter();

  // Appends one sample. An error means the write to disk failed.
  std::expected<void, std::string> write_sample(float sample) {
    if (used_ == kWavBufferBytes) {
      if (auto flushed = flush_buffer(); !flushed) return flushed;
    }
    store(finite_sample(sample));
    return {};
  }

  // Appends samples unchanged (apart from finite_sample), in order.
  std::expected<void, std::string> write_samples(std::span<const float> samples);

  // Appends each sample multiplied by `gain` in single precision, unclamped; a non-finite gain is
  // taken as finite_sample makes it.
  std::expected<void, std::string> write_samples_scaled(std::span<const float> samples, float gain);

  // Writes out the buffer, patches both size fields and closes. Also reports an unfinished sample
  // (data that is not a whole number of frames); the fields are patched all the same.
  std::expected<void, std::string> finalise();

  // Closes without patching, for a file the caller is about to delete.
  void abandon();

  [[nodiscard]] const std::string& path() const { return path_; }
  // Data bytes accepted so far, buffered or on disk.
  [[nodiscard]] std::uint64_t data_bytes() const { return written_bytes_ + used_; }
  // Data bytes known to be on disk.
  [[nodiscard]] std::uint64_t committed_bytes() const { return written_bytes_; }
  // Whole frames known to be on disk.
  [[nodiscard]] std::uint64_t committed_frames() const {
    const std::uint64_t frame_bytes = std::uint64_t{channels_} * sizeof(float);
    return frame_bytes == 0 ? 0 : written_bytes_ / frame_bytes;
  }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // The file had no name left on disk at the last refresh: what is written goes nowhere.
  [[nodiscard]] bool unlinked() const { return unlinked_; }
  // Looks now rather than at the last refresh.
  [[nodiscard]] bool check_unlinked();

 private:
  WavWriter(int fd, std::string path, std::uint16_t channels, std::uint32_t sample_rate);
  // The writer, or the errno that refused the file.
  static std::expected<WavWriter, int> open_with_header(const std::string& path,
                                                        std::uint16_t channels,
                                                        std::uint32_t sample_rate);

  void store(float sample) {
    auto bits = std::bit_cast<std::uint32_t>(sample);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(buffer_.get() + used_, &bits, sizeof bits);
    used_ += sizeof bits;
  }

  std::expected<void, std::string> flush_buffer();
  // Patches the size fields to the whole frames on disk and checks the file's links. Its own
  // errors are left alone: a disk that refuses them refuses the next flush too.
  void refresh_on_disk();
  // Rewrites the buffered samples from byte `from` on through finite_sample.
  void make_finite_from(std::size_t from);
  void close_fd();

  int fd_ = -1;
  std::string path_;
  std::uint16_t channels_ = 0;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_bytes_ = 0;
  std::uint64_t refresh_bytes_ = 0;
  std::uint64_t next_refresh_at_ = 0;  // written_bytes_ at which the next refresh is due
  bool failed_ = false;
  bool unlinked_ = false;
};

}  // namespace brivex_core::record
