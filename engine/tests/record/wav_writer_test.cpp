/*
 * Tests WavWriter, which creates a new 32-bit float WAV file behind a 68-byte header, buffers
 * samples in 8192-byte blocks and patches the RIFF and data size fields. The tests read the file
 * back byte by byte and through libsndfile. They check the header layout, bit-exact samples, how
 * non-finite values are replaced, the size refresh that keeps a still-open file readable, and
 * finalising on error or destruction. They also cover refusal to overwrite, the file mode and
 * noticing a deleted file. Helpers give a temporary folder, whole-file reads and fixed-width field
 * reads at a byte offset.
 */
#include "brivex_core/record/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "record_test_files.hpp"

namespace brivex_core::record {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::u16_at;
using testing::u32_at;

// Checks every header field at its fixed offset, for mono, for stereo and for a channel count
// wider than the channel mask.
TEST(WavWriter, HeaderBytesForOneAndTwoChannels) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint32_t bytes_per_second;
    std::uint16_t block_align;
    std::uint32_t mask;
  };
  // Both sizes follow from four bytes per sample: 2 channels give block_align 2 * 4 = 8 and 8 *
  // 48000 = 384000 bytes a second. The mask sets one bit per channel, so 2 channels give 0x3.
  const Case cases[] = {
      {1, 44100, 176400, 4, 0x1},
      {2, 48000, 384000, 8, 0x3},
      {20, 8000, 640000, 80, 0x3FFFF},  // the mask stops at 18 channels
  };
  // The 16 bytes the writer must place at offset 44, compared byte for byte.
  const std::array<std::uint8_t, 16> float_guid = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  TempFolder folder;
  for (const auto& c : cases) {
    const std::string path = folder.file("h" + std::to_string(c.channels) + ".wav");
    {
      // The writer lives only in this inner scope, so its file is closed before the final read
      // below.
      auto writer = WavWriter::create(path, c.channels, c.rate);
      ASSERT_TRUE(writer) << writer.error();
      // Before finalise the size fields on disk are still 0.
      const auto open_bytes = read_bytes(path);
      ASSERT_EQ(open_bytes.size(), 68U);
      EXPECT_EQ(u32_at(open_bytes, 4), 0U);
      EXPECT_EQ(u32_at(open_bytes, 64), 0U);
      ASSERT_TRUE(writer->finalise());
    }
    const auto b = read_bytes(path);
    SCOPED_TRACE(c.channels);
    ASSERT_EQ(b.size(), 68U);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes, so an empty file gives 68 - 8 = 60.
    EXPECT_EQ(u32_at(b, 4), 60U);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    // The fmt chunk is 40 bytes and the tag is 0xFFFE, the extensible layout that libsndfile
    // reports as SF_FORMAT_WAVEX in a later test.
    EXPECT_EQ(u32_at(b, 16), 40U);
    EXPECT_EQ(u16_at(b, 20), 0xFFFE);
    EXPECT_EQ(u16_at(b, 22), c.channels);
    EXPECT_EQ(u32_at(b, 24), c.rate);
    EXPECT_EQ(u32_at(b, 28), c.bytes_per_second);
    EXPECT_EQ(u16_at(b, 32), c.block_align);
    // Container and valid bits are both 32, with a 22-byte extension after the basic format
    // fields.
    EXPECT_EQ(u16_at(b, 34), 32);
    EXPECT_EQ(u16_at(b, 36), 22);
    EXPECT_EQ(u16_at(b, 38), 32);
    EXPECT_EQ(u32_at(b, 40), c.mask);
    EXPECT_TRUE(std::equal(float_guid.begin(), float_guid.end(), b.begin() + 44));
    EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "data");
    EXPECT_EQ(u32_at(b, 64), 0U);
  }
}

// With 2 channels at 48000 Hz a second is 2 * 4 * 48000 = 384000 bytes. The 8192-byte flush here
// is far short of that, so only finalise writes real sizes.
TEST(WavWriter, SamplesGoThroughTheBufferAndSizesStayZeroUntilASecondIsOnDisk) {
  TempFolder folder;
  const std::string path = folder.file("buffered.wav");
  auto writer = WavWriter::create(path, 2, 48000);
  ASSERT_TRUE(writer) << writer.error();
  std::vector<float> sent;
  // The values run from -0.25 in steps of 1/4096, each exactly representable, so the read-back can
  // be compared bit for bit.
  for (int i = 0; i < 2048; ++i) sent.push_back(static_cast<float>(i) / 4096.0F - 0.25F);
  ASSERT_TRUE(writer->write_samples(sent));
  // 2048 samples fill the 8192-byte buffer exactly; nothing of them is on disk yet.
  EXPECT_EQ(std::filesystem::file_size(path), 68U);
  // 1.5 and a value just below -1 show that samples are not clamped to [-1, 1], and -0.0 must keep
  // its sign bit.
  const std::vector<float> unclamped = {1.5F, -1.0000305F, 0.0F, -0.0F};
  for (float s : unclamped) ASSERT_TRUE(writer->write_sample(s));
  sent.insert(sent.end(), unclamped.begin(), unclamped.end());
  // The first of these flushed the full buffer: far less than a second of audio is on disk, so
  // the header still says 0.
  auto mid = read_bytes(path);
  EXPECT_EQ(mid.size(), 68U + 8192U);
  EXPECT_EQ(u32_at(mid, 4), 0U);
  EXPECT_EQ(u32_at(mid, 64), 0U);
  // data_bytes counts every accepted sample, whether buffered or on disk: (2048 + 4) * 4 = 8208.
  EXPECT_EQ(writer->data_bytes(), sent.size() * 4);

  ASSERT_TRUE(writer->finalise());
  const auto bytes = read_bytes(path);
  EXPECT_EQ(bytes.size(), 68U + sent.size() * 4);
  EXPECT_EQ(u32_at(bytes, 64), sent.size() * 4);
  EXPECT_EQ(u32_at(bytes, 4), 60U + sent.size() * 4);
  const auto read_back = testing::samples_of(bytes);
  ASSERT_EQ(read_back.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Comparing bit patterns rather than float values keeps 0.0 and -0.0 apart.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_back[i]), std::bit_cast<std::uint32_t>(sent[i]))
        << i;
  }
}

// Expected values use the same float multiply, so exact equality holds only if the writer
// multiplies in single precision. Inputs reach 36 * 0.07 - 1.2 = 1.32, and times about 2 that
// lands well above 1, which the last check needs.
TEST(WavWriter, ScaledWriteMultipliesInSinglePrecisionWithoutClamping) {
  TempFolder folder;
  const std::string path = folder.file("scaled.wav");
  std::vector<float> sent;
  for (int i = 0; i < 5000; ++i) sent.push_back(static_cast<float>(i % 37) * 0.07F - 1.2F);
  const float gain = 1.99526F;
  {
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_samples_scaled(sent, gain));
    ASSERT_TRUE(writer->finalise());
  }
  const auto read_back = testing::samples_of(read_bytes(path));
  ASSERT_EQ(read_back.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const float expected = sent[i] * gain;
    ASSERT_EQ(read_back[i], expected) << i;
  }
  EXPECT_GT(*std::max_element(read_back.begin(), read_back.end()), 1.0F);
}

TEST(WavWriter, NonFiniteSamplesNeverReachTheFileAndFiniteOnesPassBitForBit) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // The scan works on whole buffers, so the odd values sit on both sides of a buffer boundary.
  std::vector<float> input(3000, 0.25F);
  // Indices 2047, 2048 and 2049 straddle the 8192-byte boundary at sample 2048. Index 2999 is the
  // last sample and reaches disk only at finalise.
  const std::vector<std::pair<std::size_t, float>> placed = {
      {0, nan},  {1, kInf},    {2, -kInf},  {3, kMax},     {4, -kMax},   {5, -0.0F},
      {6, tiny}, {2047, kInf}, {2048, nan}, {2049, 1e30F}, {2999, -kInf}};
  for (const auto& [index, value] : placed) input[index] = value;
  // The expected replacement: NaN becomes 0 and each infinity becomes the largest finite float of
  // its sign. Everything else, including -0.0, the smallest denormal and 1e30, passes unchanged.
  const auto mended = [&](float value) {
    if (std::isnan(value)) return 0.0F;
    if (value == kInf) return kMax;
    if (value == -kInf) return -kMax;
    return value;
  };
  struct Case {
    std::string name;
    float gain;  // 1: the unscaled path
    bool one_by_one;
  };
  const Case cases[] = {{"unity", 1.0F, false},
                        {"single", 1.0F, true},
                        {"half", 0.5F, false},
                        {"infinite-gain", kInf, false},
                        {"nan-gain", nan, false}};
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name + ".wav");
    {
      auto writer = WavWriter::create(path, 2, 48000);
      ASSERT_TRUE(writer);
      // The single case feeds write_sample one value at a time and must match the batch path
      // exactly.
      if (c.one_by_one) {
        for (const float value : input) ASSERT_TRUE(writer->write_sample(value));
      } else if (c.gain == 1.0F) {
        ASSERT_TRUE(writer->write_samples(input));
      } else {
        ASSERT_TRUE(writer->write_samples_scaled(input, c.gain));
      }
      ASSERT_TRUE(writer->finalise());
    }
    const auto written = testing::samples_of(read_bytes(path));
    ASSERT_EQ(written.size(), input.size());
    // A non-finite gain counts as the largest finite one of its sign, and a NaN one as 0.
    const float gain = std::isnan(c.gain) ? 0.0F : mended(c.gain);
    for (std::size_t i = 0; i < input.size(); ++i) {
      const float expected = mended(c.gain == 1.0F ? input[i] : input[i] * gain);
      ASSERT_TRUE(std::isfinite(written[i])) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(written[i]), std::bit_cast<std::uint32_t>(expected))
          << i << ": " << written[i] << " for " << input[i];
    }
  }
}

// One sample on a stereo writer is half a frame. Finalise reports it but still patches the sizes
// over the 4 bytes on disk: 68 + 4 = 72 bytes, RIFF 64 and data 4.
TEST(WavWriter, UnfinishedSampleIsReportedAndFieldsPatchedAnyway) {
  TempFolder folder;
  const std::string path = folder.file("odd.wav");
  auto writer = WavWriter::create(path, 2, 48000);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_sample(0.5F));
  const auto finalised = writer->finalise();
  ASSERT_FALSE(finalised);
  EXPECT_NE(finalised.error().find("Unfinished sample"), std::string::npos);
  const auto bytes = read_bytes(path);
  EXPECT_EQ(bytes.size(), 72U);
  EXPECT_EQ(u32_at(bytes, 4), 64U);
  EXPECT_EQ(u32_at(bytes, 64), 4U);
}

TEST(WavWriter, DestroyingAnUnfinalisedWriterFinalisesIt) {
  TempFolder folder;
  const std::string path = folder.file("dropped.wav");
  {
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer);
    // Six samples are three whole stereo frames, 24 bytes, and the destructor's finalise must make
    // the header cover exactly those.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(writer->write_sample(0.25F));
  }
  const auto bytes = read_bytes(path);
  EXPECT_EQ(bytes.size(), 68U + 24U);
  EXPECT_EQ(u32_at(bytes, 64), 24U);
}

TEST(WavWriter, CreateFailuresCarryTheSystemText) {
  TempFolder folder;
  std::ofstream(folder.file("plain-file")) << "not a folder";
  struct Case {
    std::string path;
    std::string error;
  };
  // Each expected text is the system error message followed by its error number in parentheses.
  // The 300-character name is longer than the file system accepts.
  const Case cases[] = {
      {folder.file("missing/x.wav"), "No such file or directory (os error 2)"},
      {folder.file("plain-file/x.wav"), "Not a directory (os error 20)"},
      {folder.file(std::string(300, 'n') + ".wav"), "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    auto writer = WavWriter::create(c.path, 2, 48000);
    ASSERT_FALSE(writer) << c.path;
    EXPECT_EQ(writer.error(), c.error);
  }
}

TEST(WavWriter, NeverOverwritesAnExistingFile) {
  TempFolder folder;
  const std::string taken = folder.file("take.wav");
  std::ofstream(taken) << "earlier take";
  // create fails with the exists error instead of truncating, and the content check further down
  // confirms the earlier take survives.
  auto refused = WavWriter::create(taken, 2, 48000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File exists (os error 17)");

  std::ofstream(folder.file("take-2.wav")) << "another";
  // create_unique appends -N and skips names that exist. take-2.wav is taken, so this call gets
  // take-3.wav, and the next gets take-4.wav because this writer's file now exists.
  auto third = WavWriter::create_unique(taken, 2, 48000);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->path(), folder.file("take-3.wav"));
  auto fourth = WavWriter::create_unique(taken, 2, 48000);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->path(), folder.file("take-4.wav"));
  ASSERT_TRUE(third->finalise());
  ASSERT_TRUE(fourth->finalise());

  const auto kept = read_bytes(taken);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier take");
  // A finalised writer with no samples leaves just the 68-byte header.
  EXPECT_EQ(std::filesystem::file_size(folder.file("take-3.wav")), 68U);
  // A free name is taken as it is.
  auto fresh = WavWriter::create_unique(folder.file("fresh.wav"), 2, 48000);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->path(), folder.file("fresh.wav"));
}

TEST(WavWriter, FileModeIs0666BeforeUmask) {
  TempFolder folder;
  // With umask 022 a creation mode of 0666 gives 0666 & ~022 = 0644. The writer is destroyed in
  // the inner scope, so the file exists before the umask is restored.
  const mode_t previous = ::umask(022);
  const std::string path = folder.file("mode.wav");
  { auto writer = WavWriter::create(path, 2, 48000); }
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644U);
}

// Deleter for unique_ptr, so sf_close runs on every exit from a test, including an ASSERT that
// returns early.
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

TEST(WavWriter, IndependentReaderSeesFloatExtensibleWithRightRateChannelsAndLength) {
  TempFolder folder;
  const std::string path = folder.file("independent.wav");
  // Just over one second of stereo audio, written one sample at a time, so the frame count read
  // back is not a round number.
  constexpr int kFrames = 48000 + 123;
  {
    auto writer = WavWriter::create(path, 2, 48000);
    ASSERT_TRUE(writer);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(writer->write_sample(static_cast<float>(i % 100) / 100.0F));
      ASSERT_TRUE(writer->write_sample(-static_cast<float>(i % 50) / 50.0F));
    }
    ASSERT_TRUE(writer->finalise());
  }
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, kFrames);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  std::vector<float> frames(static_cast<std::size_t>(kFrames) * 2);
  ASSERT_EQ(sf_readf_float(file.get(), frames.data(), kFrames), kFrames);
  // Frame 77 holds 77 % 100 / 100 = 0.77 on the left and -(77 % 50) / 50 = -27/50 on the right.
  EXPECT_EQ(frames[2 * 77], 0.77F);
  EXPECT_EQ(frames[2 * 77 + 1], -27.0F / 50.0F);
}

// What a crash leaves: a copy of the file as it is on disk while the writer still has it open.
// An independent reader must find the audio the header covers, whole frames, and no more than
// about a second (plus one buffer) of the flushed audio left out.
TEST(WavWriter, SizesOnDiskFollowTheFlushedAudioEverySecond) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
  };
  // Three channels: the 8192-byte flushes end inside a frame.
  const Case cases[] = {{2, 48000}, {1, 44100}, {3, 1000}};
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
    const std::string path = folder.file("live" + std::to_string(c.channels) + ".wav");
    // For 2 channels at 48000 Hz a frame is 8 bytes and a second is 384000 bytes; for 3 channels
    // at 1000 Hz they are 12 and 12000.
    const std::uint64_t frame_bytes = std::uint64_t{c.channels} * 4;
    const std::uint64_t second_bytes = frame_bytes * c.rate;
    auto writer = WavWriter::create(path, c.channels, c.rate);
    ASSERT_TRUE(writer) << writer.error();
    // A tenth of a second per write, for 3.5 seconds.
    std::vector<float> block(static_cast<std::size_t>(c.rate / 10) * c.channels);
    std::uint64_t samples = 0;
    std::uint64_t covered_most = 0;
    for (int write = 0; write < 35; ++write) {
      for (auto& sample : block) sample = static_cast<float>(samples++ % 1000) / 1000.0F;
      ASSERT_TRUE(writer->write_samples(block));
      const auto bytes = read_bytes(path);
      const std::uint64_t on_disk = bytes.size() - 68;
      const std::uint32_t covered = u32_at(bytes, 64);
      // Both stay 0 until the first refresh, then move together.
      const std::uint32_t riff = u32_at(bytes, 4);
      ASSERT_TRUE((riff == 0 && covered == 0) || riff == 60U + covered)
          << "write " << write << ": RIFF " << riff << ", data " << covered;
      // The header may only claim whole frames already on disk. It may trail the file by less than
      // a second plus one unflushed buffer.
      ASSERT_EQ(covered % frame_bytes, 0U) << "write " << write;
      ASSERT_LE(covered, on_disk) << "write " << write;
      ASSERT_LT(on_disk - covered, second_bytes + kWavBufferBytes) << "write " << write;
      covered_most = covered;
    }
    // After 3.5 seconds of writes at least two seconds must be covered, so refreshes keep coming
    // after the first.
    EXPECT_GE(covered_most, 2 * second_bytes);

    const std::string crashed = folder.file("crashed" + std::to_string(c.channels) + ".wav");
    std::filesystem::copy_file(path, crashed);
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(crashed.c_str(), SFM_READ, &info));
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The frame count must equal the covered bytes divided by the frame size, even though more
    // audio bytes follow in the copy.
    EXPECT_EQ(static_cast<std::uint64_t>(info.frames), covered_most / frame_bytes);

    // Finalise still gives the exact sizes.
    ASSERT_TRUE(writer->finalise());
    const auto bytes = read_bytes(path);
    // samples counts every value written across all 35 blocks, so the exact sizes are samples * 4.
    EXPECT_EQ(bytes.size(), 68U + samples * 4);
    EXPECT_EQ(u32_at(bytes, 64), samples * 4);
    EXPECT_EQ(u32_at(bytes, 4), 60U + samples * 4);
  }
}

// unlinked only reports what the last refresh found, while check_unlinked looks at the file right
// away.
TEST(WavWriter, NoticesAtARefreshThatItsFileWasDeleted) {
  TempFolder folder;
  const std::string path = folder.file("deleted.wav");
  auto writer = WavWriter::create(path, 2, 1000);  // 8000 bytes a second: every flush refreshes
  ASSERT_TRUE(writer) << writer.error();
  // 4096 samples are 16384 bytes, twice the buffer, so each write flushes at least once.
  const std::vector<float> block(4096, 0.25F);
  ASSERT_TRUE(writer->write_samples(block));
  ASSERT_TRUE(writer->write_samples(block));
  EXPECT_FALSE(writer->unlinked());
  EXPECT_FALSE(writer->check_unlinked());
  std::filesystem::remove(path);
  // Nothing looks until the next refresh...
  EXPECT_FALSE(writer->unlinked());
  ASSERT_TRUE(writer->write_samples(block));
  // ...which the flush of a full buffer brings.
  EXPECT_TRUE(writer->unlinked());

  // A second writer shows that check_unlinked sees a deletion at once, with no write in between.
  auto other = WavWriter::create(folder.file("kept.wav"), 2, 1000);
  ASSERT_TRUE(other) << other.error();
  std::filesystem::remove(folder.file("kept.wav"));
  EXPECT_TRUE(other->check_unlinked());
}

}  // namespace
}  // namespace brivex_core::record
