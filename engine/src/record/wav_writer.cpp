/*
 * Writes 32-bit float WAV files through a raw file descriptor. create and create_unique open a new
 * file exclusively and write a header whose two size fields start at zero. Samples are copied or
 * scaled into a fixed buffer, checked for non-finite values, and written out whenever the buffer
 * fills. After each refresh interval's worth of data, the size fields are patched in place, so a
 * file cut off early still opens. finalise flushes, trims to whole frames, writes the final sizes
 * and closes; the destructor and move assignment finalise an open file and discard the result.
 */
#include "brivex_core/record/wav_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

#include "brivex_core/state/os_error.hpp"

namespace brivex_core::record {

using state::os_error_text;

namespace {

constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint16_t kBitsPerSample = 32;
constexpr std::uint16_t kBytesPerSample = 4;
constexpr std::uint32_t kFormatChunkBytes = 40;
constexpr std::uint16_t kExtensionBytes = 22;
constexpr std::uint32_t kRiffSizeOverData = 60;  // header bytes after the RIFF size field
// The channel mask covers at most 18 speaker positions, with one bit per channel starting from the
// lowest.
constexpr unsigned kMaxMaskChannels = 18;
constexpr std::array<std::uint8_t, 16> kIeeeFloatSubFormat = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 64;
// The data size must fit its own field and the RIFF size (60 more) must fit too.
constexpr std::uint64_t kMaxWavDataBytes =
    std::numeric_limits<std::uint32_t>::max() - kRiffSizeOverData;
// Enough suffixes for any real folder; past that the name is reported as taken.
constexpr unsigned kMaxNameSuffix = 9999;

using Header = std::array<std::uint8_t, kWavHeaderBytes>;

void put_u16(Header& header, std::size_t offset, std::uint16_t value) {
  header[offset] = static_cast<std::uint8_t>(value & 0xFF);
  header[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void put_tag(Header& header, std::size_t offset, const char (&tag)[5]) {
  std::copy(tag, tag + 4, header.begin() + static_cast<std::ptrdiff_t>(offset));
}

Header build_header(std::uint16_t channels, std::uint32_t sample_rate) {
  Header header{};
  // Example: 48000 Hz stereo gives 48000 × 2 × 4 = 384000 bytes per second and a block align of 8.
  const auto bytes_per_second =
      static_cast<std::uint32_t>(sample_rate * channels * kBytesPerSample);
  const auto block_align = static_cast<std::uint16_t>(channels * kBytesPerSample);
  const unsigned mask_bits = std::min<unsigned>(channels, kMaxMaskChannels);
  // Channels fill the mask from bit 0: stereo gives 0b11, and anything past 18 channels still gets
  // the 18-bit mask.
  const std::uint32_t channel_mask = (1U << mask_bits) - 1U;
  put_tag(header, 0, "RIFF");
  // Both sizes start at 0; refreshes and finalise patch them.
  put_tag(header, 8, "WAVE");
  put_tag(header, 12, "fmt ");
  put_u32(header.data() + 16, kFormatChunkBytes);
  put_u16(header, 20, kFormatExtensible);
  put_u16(header, 22, channels);
  put_u32(header.data() + 24, sample_rate);
  put_u32(header.data() + 28, bytes_per_second);
  put_u16(header, 32, block_align);
  put_u16(header, 34, kBitsPerSample);
  put_u16(header, 36, kExtensionBytes);
  put_u16(header, 38, kBitsPerSample);
  put_u32(header.data() + 40, channel_mask);
  std::copy(kIeeeFloatSubFormat.begin(), kIeeeFloatSubFormat.end(), header.begin() + 44);
  put_tag(header, 60, "data");
  return header;
}

// Writes all of `size` bytes at the current offset; returns the bytes written and the errno of a
// failure (0 when all went out).
std::pair<std::size_t, int> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    // write may take fewer bytes than asked, so the loop continues from where the last call
    // stopped; an interrupted call is simply retried.
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The count returned with an error lets the caller account for bytes that did reach the
      // file.
      return {done, errno};
    }
    // A regular file never takes nothing without an error; do not spin if one does.
    if (n == 0) return {done, EIO};
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

constexpr std::uint32_t kExponentBits = 0x7F800000;
constexpr std::uint32_t kExponentStep = 0x00800000;
constexpr std::uint32_t kSignBit = 0x80000000;

// Non-finite floats (infinities, NaN) have every exponent bit set, and only they carry into the
// sign bit when one exponent step is added. Integer AND, ADD and OR in one pass, so the scan
// vectorises with plain SSE2.
std::uint32_t non_finite_marks(std::uint32_t bits) {
  // Example: 1.0f (0x3F800000) gives 0x40000000 with the sign bit clear, while infinity
  // (0x7F800000) gives exactly 0x80000000.
  return (bits & kExponentBits) + kExponentStep;
}

// Inner loops of this fixed length are vectorised at -O2; loops of unknown length are not.
constexpr std::size_t kScanBlock = 16;

bool all_finite(std::span<const float> samples) {
  std::uint32_t marks = 0;
  std::size_t i = 0;
  // Full blocks of 16 come first, then the remaining 0 to 15 samples one by one; an empty span
  // leaves marks at 0 and counts as finite.
  for (; i + kScanBlock <= samples.size(); i += kScanBlock) {
    for (std::size_t k = 0; k < kScanBlock; ++k) {
      marks |= non_finite_marks(std::bit_cast<std::uint32_t>(samples[i + k]));
    }
  }
  for (; i < samples.size(); ++i)
    marks |= non_finite_marks(std::bit_cast<std::uint32_t>(samples[i]));
  return (marks & kSignBit) == 0;
}

// Writes `count` samples times `gain` to `out` in native byte order; returns their marks.
std::uint32_t scale_into(const float* in, std::size_t count, float gain, std::byte* out) {
  std::uint32_t marks = 0;
  std::size_t i = 0;
  for (; i + kScanBlock <= count; i += kScanBlock) {
    // Scaled values are staged in a local block so the buffer gets one memcpy per block, which
    // also copes with an output that is not aligned for floats.
    float block[kScanBlock];
    for (std::size_t k = 0; k < kScanBlock; ++k) {
      block[k] = in[i + k] * gain;
      marks |= non_finite_marks(std::bit_cast<std::uint32_t>(block[k]));
    }
    std::memcpy(out + i * sizeof(float), block, sizeof block);
  }
  for (; i < count; ++i) {
    const float scaled = in[i] * gain;
    marks |= non_finite_marks(std::bit_cast<std::uint32_t>(scaled));
    std::memcpy(out + i * sizeof(float), &scaled, sizeof scaled);
  }
  return marks;
}

std::expected<void, std::string> patch_u32(int fd, std::size_t offset, std::uint32_t value) {
  std::uint8_t bytes[4];
  put_u32(bytes, value);
  std::size_t done = 0;
  while (done < sizeof bytes) {
    // pwrite leaves the file offset where it was, so patching a header field does not move where
    // the next appended data goes.
    const ssize_t n =
        ::pwrite(fd, bytes + done, sizeof bytes - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The file descriptor of a new file, or the errno that refused it.
std::expected<int, int> open_new(const std::string& path) {
  // O_EXCL makes the open fail with EEXIST rather than overwrite an existing file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

// The suffix goes before a trailing .wav, which is added if absent: "take.wav" with 2 gives
// "take-2.wav", and so does "take".
std::string suffixed(const std::string& path, unsigned suffix) {
  constexpr std::string_view kExtension = ".wav";
  std::string stem = path;
  if (stem.size() >= kExtension.size() &&
      std::string_view(stem).substr(stem.size() - kExtension.size()) == kExtension) {
    stem.resize(stem.size() - kExtension.size());
  }
  return stem + "-" + std::to_string(suffix) + std::string(kExtension);
}

}  // namespace

WavWriter::WavWriter(int fd, std::string path, std::uint16_t channels, std::uint32_t sample_rate)
    : fd_(fd),
      path_(std::move(path)),
      channels_(channels),
      buffer_(std::make_unique<std::byte[]>(kWavBufferBytes)),
      refresh_bytes_(std::uint64_t{sample_rate} * channels * kBytesPerSample * kWavRefreshSeconds),
      next_refresh_at_(refresh_bytes_) {}

std::expected<WavWriter, int> WavWriter::open_with_header(const std::string& path,
                                                          std::uint16_t channels,
                                                          std::uint32_t sample_rate) {
  auto fd = open_new(path);
  if (!fd) return std::unexpected(fd.error());
  const Header header = build_header(channels, sample_rate);
  if (auto [written, error] = write_all(*fd, header.data(), header.size()); error != 0) {
    // A header that did not fit (full disk, size limit) leaves no stray file behind.
    ::close(*fd);
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return WavWriter(*fd, path, channels, sample_rate);
}

std::expected<WavWriter, std::string> WavWriter::create(const std::string& path,
                                                        std::uint16_t channels,
                                                        std::uint32_t sample_rate) {
  auto writer = open_with_header(path, channels, sample_rate);
  if (!writer) return std::unexpected(os_error_text(writer.error()));
  return std::move(*writer);
}

std::expected<WavWriter, std::string> WavWriter::create_unique(const std::string& path,
                                                               std::uint16_t channels,
                                                               std::uint32_t sample_rate) {
  auto writer = open_with_header(path, channels, sample_rate);
  // Only a name clash moves on to the next suffix, trying -2 through -9999; any other error, or a
  // clash on the last suffix, is returned as it stands.
  for (unsigned suffix = 2; !writer && writer.error() == EEXIST && suffix <= kMaxNameSuffix;
       ++suffix) {
    writer = open_with_header(suffixed(path, suffix), channels, sample_rate);
  }
  if (!writer) return std::unexpected(os_error_text(writer.error()));
  return std::move(*writer);
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      channels_(other.channels_),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_bytes_(std::exchange(other.written_bytes_, 0)),
      refresh_bytes_(other.refresh_bytes_),
      next_refresh_at_(other.next_refresh_at_),
      failed_(std::exchange(other.failed_, false)),
      unlinked_(std::exchange(other.unlinked_, false)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // An open file being replaced is finalised first, and its result is dropped.
    if (fd_ >= 0) (void)finalise();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    channels_ = other.channels_;
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    written_bytes_ = std::exchange(other.written_bytes_, 0);
    refresh_bytes_ = other.refresh_bytes_;
    next_refresh_at_ = other.next_refresh_at_;
    failed_ = std::exchange(other.failed_, false);
    unlinked_ = std::exchange(other.unlinked_, false);
  }
  return *this;
}

WavWriter::~WavWriter() {
  if (fd_ >= 0) (void)finalise();
}

std::expected<void, std::string> WavWriter::flush_buffer() {
  if (used_ == 0) return {};
  // Once a write has failed, nothing more is written and every later flush reports EIO.
  if (failed_) return std::unexpected(os_error_text(EIO));
  // The limit is checked before writing, so the file never grows past what its 32-bit size fields
  // can describe; the buffered bytes are dropped.
  if (written_bytes_ + used_ > kMaxWavDataBytes) {
    failed_ = true;
    used_ = 0;
    return std::unexpected(os_error_text(EFBIG));
  }
  auto [written, error] = write_all(fd_, buffer_.get(), used_);
  // Bytes written before a failure still count, so written_bytes_ tracks the data actually on
  // disk.
  written_bytes_ += written;
  used_ = 0;
  if (error != 0) {
    // What did not reach the disk is gone; finalise describes only what did.
    failed_ = true;
    return std::unexpected(os_error_text(error));
  }
  if (written_bytes_ >= next_refresh_at_) refresh_on_disk();
  return {};
}

void WavWriter::refresh_on_disk() {
  // The next refresh is scheduled from the current size, not the old mark, so a single large flush
  // triggers at most one refresh.
  next_refresh_at_ = written_bytes_ + refresh_bytes_;
  const std::uint64_t frame_bytes = std::uint64_t{channels_} * kBytesPerSample;
  std::uint64_t whole = written_bytes_;
  // Only whole frames are published: with stereo (8-byte frames), 1003 bytes on disk are declared
  // as 1000.
  if (frame_bytes != 0) whole -= whole % frame_bytes;
  // The RIFF size first: a kill between the two leaves a data size that is merely behind, never
  // a data chunk reaching past the end of the RIFF chunk.
  const auto data_size = static_cast<std::uint32_t>(std::min(whole, kMaxWavDataBytes));
  (void)patch_u32(fd_, kRiffSizeOffset, kRiffSizeOverData + data_size);
  (void)patch_u32(fd_, kDataSizeOffset, data_size);
  (void)check_unlinked();
}

bool WavWriter::check_unlinked() {
  struct stat info {};
  // A link count of zero means the file was deleted while still open; once set, the flag stays
  // set.
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_nlink == 0) unlinked_ = true;
  return unlinked_;
}

void WavWriter::make_finite_from(std::size_t from) {
  // Walks whole samples from byte offset `from` to the end of the buffer and passes each through
  // finite_sample; the byte swaps keep the file's little-endian order on big-endian hosts.
  for (std::size_t at = from; at < used_; at += sizeof(float)) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, buffer_.get() + at, sizeof bits);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    bits = std::bit_cast<std::uint32_t>(finite_sample(std::bit_cast<float>(bits)));
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(buffer_.get() + at, &bits, sizeof bits);
  }
}

std::expected<void, std::string> WavWriter::write_samples(std::span<const float> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    // Clean audio is copied as it is; a frame with a non-finite sample is mended in the buffer.
    const bool finite = all_finite(samples);
    const auto* bytes = reinterpret_cast<const std::byte*>(samples.data());
    std::size_t remaining = samples.size_bytes();
    while (remaining > 0) {
      // A full buffer is flushed only when more bytes remain, so a write that ends exactly at the
      // buffer's end leaves it full until the next write or finalise.
      if (used_ == kWavBufferBytes) {
        if (auto flushed = flush_buffer(); !flushed) return flushed;
      }
      const std::size_t chunk = std::min(remaining, kWavBufferBytes - used_);
      const std::size_t from = used_;
      std::memcpy(buffer_.get() + used_, bytes, chunk);
      used_ += chunk;
      if (!finite) make_finite_from(from);
      bytes += chunk;
      remaining -= chunk;
    }
    return {};
  } else {
    for (const float sample : samples) {
      if (auto written = write_sample(sample); !written) return written;
    }
    return {};
  }
}

std::expected<void, std::string> WavWriter::write_samples_scaled(std::span<const float> samples,
                                                                 float gain) {
  // The gain goes through the same finite_sample mapping as the samples.
  gain = finite_sample(gain);
  std::size_t index = 0;
  while (index < samples.size()) {
    if (used_ == kWavBufferBytes) {
      if (auto flushed = flush_buffer(); !flushed) return flushed;
    }
    // room counts the whole samples that fit: the rest of the buffer divided by 4 bytes.
    const std::size_t room = (kWavBufferBytes - used_) / sizeof(float);
    const std::size_t end = std::min(samples.size(), index + room);
    const std::size_t from = used_;
    std::uint32_t marks = 0;
    if constexpr (std::endian::native == std::endian::little) {
      marks = scale_into(samples.data() + index, end - index, gain, buffer_.get() + used_);
      used_ += (end - index) * sizeof(float);
      index = end;
    } else {
      for (; index < end; ++index) {
        const float scaled = samples[index] * gain;
        marks |= non_finite_marks(std::bit_cast<std::uint32_t>(scaled));
        store(scaled);
      }
    }
    // Only a chunk whose marks show a non-finite product is rewritten, and only from where that
    // chunk began.
    if ((marks & kSignBit) != 0) make_finite_from(from);
  }
  return {};
}

std::expected<void, std::string> WavWriter::finalise() {
  if (fd_ < 0) return {};
  std::expected<void, std::string> result;
  auto keep_first_error = [&result](std::expected<void, std::string> step) {
    if (!step && result) result = std::move(step);
  };
  // Each step runs even after an earlier one fails, so the file is still patched and closed;
  // keep_first_error keeps the first failure as the result.
  keep_first_error(flush_buffer());
  const std::uint64_t frame_bytes = std::uint64_t{channels_} * kBytesPerSample;
  std::uint64_t data_bytes = written_bytes_;
  if (failed_ && frame_bytes != 0) {
    // A failed write can leave part of a frame on disk; cut back to whole frames.
    data_bytes -= data_bytes % frame_bytes;
    if (data_bytes != written_bytes_ &&
        ::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + data_bytes)) != 0) {
      keep_first_error(std::unexpected(os_error_text(errno)));
    }
  }
  // The declared size is capped at kMaxWavDataBytes, so the RIFF size, which is 60 bytes larger,
  // still fits its field.
  data_bytes = std::min(data_bytes, kMaxWavDataBytes);
  const auto data_size = static_cast<std::uint32_t>(data_bytes);
  keep_first_error(patch_u32(fd_, kRiffSizeOffset, kRiffSizeOverData + data_size));
  keep_first_error(patch_u32(fd_, kDataSizeOffset, data_size));
  if (::close(std::exchange(fd_, -1)) != 0) keep_first_error(std::unexpected(os_error_text(errno)));
  buffer_.reset();
  // A data size that is not a multiple of the frame size makes the result an error unless an
  // earlier step already failed; with zero channels, only empty data counts as whole.
  const bool whole_frames = frame_bytes != 0 ? data_bytes % frame_bytes == 0 : data_bytes == 0;
  if (!whole_frames && result) {
    result =
        std::unexpected(std::string("Unfinished sample: the data does not end on a whole frame"));
  }
  return result;
}

void WavWriter::abandon() {
  // Closes without flushing or patching: buffered samples are dropped, and the header keeps the
  // sizes from its last refresh, or zero if none happened.
  close_fd();
}

void WavWriter::close_fd() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  buffer_.reset();
  used_ = 0;
}

}  // namespace brivex_core::record
