// Capture and the input layer against real ALSA, through file-backed test PCMs fed at the real
// rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alsa_input.hpp"
#include "alsa_test_pcm.hpp"
#include "brivex_core/audio/capture.hpp"
#include "brivex_core/audio/devices.hpp"
#include "brivex_core/audio/level_meter.hpp"
#include "capture_internal.hpp"

namespace brivex_core::audio {
namespace {

using brivex_test::TestPcm;
using Kind = PollResult::Kind;

constexpr std::size_t kFileFrames = 48000;  // one second, a whole number of sine periods

// Built once and shared by the brivex_sine PCM and the frame checks, so both use identical
// samples.
const std::vector<float>& sine_samples() {
  static const std::vector<float> samples = brivex_test::sine(kFileFrames, 2);
  return samples;
}

// Installs the four test PCMs for the whole test run and removes them at its end; every case below
// reads them through the real ALSA layer.
class TestPcmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // brivex_quad and brivex_mono use FixedChannels; the configuration test below expects them to
    // offer only their own channel count, while brivex_sine offers up to 32.
    const auto fixed = TestPcm::Wrapper::FixedChannels;
    // brivex_silence is the only one stored as S16_LE, so the 16-bit conversion path is used;
    // real_time feeds each PCM at its rate rather than as fast as it is read.
    pcms_ = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<TestPcm>{
        {.name = "brivex_sine",
         .data = brivex_test::to_f32_bytes(sine_samples()),
         .real_time = true},
        {.name = "brivex_silence",
         .data = brivex_test::to_s16_bytes(brivex_test::silence(kFileFrames, 2)),
         .data_format = "S16_LE",
         .real_time = true},
        {.name = "brivex_quad",
         .data = brivex_test::to_f32_bytes(brivex_test::channel_pattern(kFileFrames, 4)),
         .channels = 4,
         .wrapper = fixed,
         .real_time = true},
        {.name = "brivex_mono",
         .data = brivex_test::to_f32_bytes(brivex_test::sine(kFileFrames, 1)),
         .channels = 1,
         .wrapper = fixed,
         .real_time = true},
    });
  }
  void TearDown() override { pcms_.reset(); }

 private:
  std::unique_ptr<brivex_test::AlsaTestPcms> pcms_;
};

// Registered during static initialisation so that gtest runs SetUp before any test; gtest takes
// ownership of the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestPcmEnvironment);

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The next `count` frames, skipping nothing: a lag or a close fails the test.
std::vector<std::vector<float>> take_frames(BroadcastReceiver& receiver, std::size_t count) {
  std::vector<std::vector<float>> frames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The 15 s bound keeps a stalled capture from hanging the test; the EXPECT_EQ below then reports
  // how many frames were missing.
  while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
    auto got = receiver.poll_wait(std::chrono::milliseconds(50));
    // Copies the samples out, so the returned frames do not depend on the broadcast's shared
    // buffers.
    if (got.kind == Kind::Frame) frames.push_back(*got.frame.samples);
    if (got.kind == Kind::Lagged || got.kind == Kind::Closed) {
      ADD_FAILURE() << "unexpected poll outcome " << static_cast<int>(got.kind);
      break;
    }
  }
  EXPECT_EQ(frames.size(), count);
  return frames;
}

void wait_for_capture_threads_to_end() {
  // Every test ends with this wait, so a capture thread left by one test cannot still hold a
  // device when the next one starts.
  EXPECT_TRUE(eventually([] { return live_capture_threads() == 0; }));
}

class CaptureAlsa : public ::testing::Test {
 protected:
  void TearDown() override { wait_for_capture_threads_to_end(); }
};

TEST_F(CaptureAlsa, LayerListsTheTestPcmsInHintOrder) {
  auto devices = alsa::default_host_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  std::vector<std::string> ours;
  for (const auto& device : *devices) {
    auto name = device.name();
    ASSERT_TRUE(name.has_value());
    // Other capture devices on the machine are ignored; only the order of the brivex_ ones is
    // checked.
    if (name->starts_with("brivex_")) ours.push_back(*name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"brivex_sine", "brivex_silence", "brivex_quad",
                                            "brivex_mono"}));
}

TEST_F(CaptureAlsa, LayerDefaultAndSupportedConfigurations) {
  struct Case {
    const char* name;
    std::uint16_t default_channels;
    std::uint16_t most_channels;
  };
  for (const Case c :
       {Case{"brivex_sine", 2, 32}, Case{"brivex_quad", 4, 4}, Case{"brivex_mono", 1, 1}}) {
    const alsa::Device device(c.name);
    auto config = device.default_input_config();
    ASSERT_TRUE(config.has_value()) << c.name << ": " << config.error();
    EXPECT_EQ(config->format, alsa::SampleFormat::F32) << c.name;
    EXPECT_EQ(config->sample_rate, 48000U) << c.name;
    EXPECT_EQ(config->channels, c.default_channels) << c.name;
    auto supported = device.supported_input_configs();
    ASSERT_TRUE(supported.has_value()) << c.name;
    ASSERT_FALSE(supported->empty()) << c.name;
    EXPECT_TRUE(device.supports_input()) << c.name;
    const auto most =
        std::max_element(supported->begin(), supported->end(),
                         [](const auto& a, const auto& b) { return a.channels < b.channels; });
    EXPECT_EQ(most->channels, c.most_channels) << c.name;
  }
  // An unknown name fails both queries and reports no input support.
  const alsa::Device missing("brivex_no_such_device");
  EXPECT_FALSE(missing.supports_input());
  EXPECT_FALSE(missing.default_input_config().has_value());
}

TEST_F(CaptureAlsa, LayerBufferSizesAndOrderlyClose) {
  struct Case {
    std::optional<std::uint64_t> buffer;
    std::size_t period_frames;
    std::size_t buffer_frames;
  };
  // 25 ms and 100 ms at 48 kHz by default; a fixed buffer F gets periods of F / 4.
  for (const Case c :
       {Case{std::nullopt, 1200, 4800}, Case{4800, 1200, 4800}, Case{2400, 600, 2400}}) {
    std::atomic<int> blocks{0};
    std::atomic<std::size_t> last_samples{0};
    auto stream = alsa::Device("brivex_sine")
                      .build_input_stream(
                          {.channels = 2,
                           .sample_rate = 48000,
                           .buffer_frames = c.buffer,
                           .format = alsa::SampleFormat::F32},
                          [&](const alsa::InputBlock& block) {
                            // Runs on the stream's worker thread, which is why both counters are
                            // atomics.
                            last_samples = block.sample_count;
                            ++blocks;
                          },
                          [](const std::string&) {});
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_EQ(stream->period_frames(), c.period_frames);
    EXPECT_EQ(stream->buffer_frames(), c.buffer_frames);
    ASSERT_TRUE(stream->play().has_value());
    ASSERT_TRUE(eventually([&] { return blocks.load() >= 2; }));
    // Each block is one period of interleaved stereo: 1200 frames give 2400 samples.
    EXPECT_EQ(last_samples.load(), 2 * c.period_frames);
    { auto closed = std::move(*stream); }
    const int after_close = blocks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The count must not change once the stream object is destroyed, which shows that destruction
    // also ends the worker.
    EXPECT_EQ(blocks.load(), after_close);  // the worker is gone with the stream
  }
}

TEST_F(CaptureAlsa, SineFramesMatchTheFileAndSetSignalSeen) {
  // false for mono, no channel pair, no rate and 0 for the buffer, the arguments that later tests
  // set one at a time.
  auto handle = start_capture("brivex_sine", false, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(handle->sample_rate, 48000U);
  EXPECT_EQ(handle->channels, 2U);
  auto receiver = handle->sender.subscribe();
  const auto frames = take_frames(receiver, 6);
  ASSERT_EQ(frames.size(), 6U);

  // Find where the first frame sits in the looping file, then every later frame must follow
  // on sample for sample.
  const auto& file = sine_samples();
  const std::size_t file_size = file.size();
  std::optional<std::size_t> start;
  // Steps by two so that only left samples are tried as starting points, and compares eight
  // samples so a single repeated sine value cannot give a false match.
  for (std::size_t offset = 0; offset < file_size && !start; offset += 2) {
    bool same = true;
    for (std::size_t i = 0; i < 8 && same; ++i)
      same = frames[0][i] == file[(offset + i) % file_size];
    if (same) start = offset;
  }
  ASSERT_TRUE(start.has_value()) << "first frame not found in the file";
  std::size_t position = *start;
  std::size_t mismatches = 0;
  for (const auto& frame : frames) {
    // 2400 samples are one default 25 ms period of 1200 stereo frames at 48 kHz.
    EXPECT_EQ(frame.size(), 2400U);
    for (const float sample : frame) {
      if (sample != file[position % file_size]) ++mismatches;
      ++position;
    }
  }
  EXPECT_EQ(mismatches, 0U);
  EXPECT_TRUE(handle->signal_seen->load());
  // The lock must succeed, and the error it guards must be empty after a clean run.
  auto error = handle->last_error->lock();
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error.value()->has_value());
}

TEST_F(CaptureAlsa, SilentSixteenBitSourceLeavesSignalSeenFalse) {
  auto handle = start_capture("brivex_silence", false, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  auto receiver = handle->sender.subscribe();
  const auto frames = take_frames(receiver, 8);
  ASSERT_FALSE(frames.empty());
  for (const auto& frame : frames) {
    // Every sample must be exactly 0.0, and all-zero input must leave signal_seen false.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0.0F), static_cast<long>(frame.size()));
  }
  EXPECT_FALSE(handle->signal_seen->load());
}

TEST_F(CaptureAlsa, DeviceNameMustMatchExactly) {
  // Wrong case, a trailing space, a prefix, a longer name and the empty string must all miss, and
  // the error text repeats the requested string as given.
  for (const char* name : {"brivex_Sine", "brivex_sine ", "brivex_sin", "brivex_sine2", ""}) {
    auto handle = start_capture(name, false, std::nullopt, std::nullopt, 0);
    ASSERT_FALSE(handle.has_value()) << name;
    EXPECT_EQ(handle.error(), std::string("Device not found: ") + name);
  }
}

TEST_F(CaptureAlsa, ChannelSelection) {
  const float ch0 = brivex_test::channel_level(0);
  const float ch1 = brivex_test::channel_level(1);
  const float ch3 = brivex_test::channel_level(3);
  struct Case {
    const char* what;
    bool mono;
    std::optional<ChannelPair> pair;
    float left;
    float right;
  };
  // Each channel of brivex_quad has its own constant level, so a sample shows which channel it
  // came from; a pair may come in either order, mono puts the mean of the two chosen channels on
  // both sides, and no pair means channels 0 and 1.
  const Case cases[] = {
      {"pair 3,1", false, ChannelPair{3, 1}, ch3, ch1},
      {"pair 1,3", false, ChannelPair{1, 3}, ch1, ch3},
      {"mono of 0 and 3", true, ChannelPair{0, 3}, (ch0 + ch3) * 0.5F, (ch0 + ch3) * 0.5F},
      {"default pair of a four-channel device", false, std::nullopt, ch0, ch1},
  };
  for (const auto& c : cases) {
    auto handle = start_capture("brivex_quad", c.mono, c.pair, std::nullopt, 0);
    ASSERT_TRUE(handle.has_value()) << c.what << ": " << handle.error();
    auto receiver = handle->sender.subscribe();
    const auto frames = take_frames(receiver, 2);
    // Checks the first and last stereo pair of every frame, both sides.
    for (const auto& frame : frames) {
      ASSERT_FALSE(frame.empty()) << c.what;
      EXPECT_EQ(frame[0], c.left) << c.what;
      EXPECT_EQ(frame[1], c.right) << c.what;
      EXPECT_EQ(frame[frame.size() - 2], c.left) << c.what;
      EXPECT_EQ(frame[frame.size() - 1], c.right) << c.what;
    }
    // Assigning an error destroys the held capture handle, which ends that capture.
    handle = std::unexpected(std::string("dropped"));
    wait_for_capture_threads_to_end();  // the device is free again for the next case
  }
}

TEST_F(CaptureAlsa, OneChannelDeviceFeedsBothSides) {
  auto handle = start_capture("brivex_mono", false, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  auto receiver = handle->sender.subscribe();
  const auto frames = take_frames(receiver, 3);
  bool any_signal = false;
  for (const auto& frame : frames) {
    for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
      // The single channel is copied to both sides, so every left/right pair must match.
      ASSERT_EQ(frame[i], frame[i + 1]) << i;
      any_signal = any_signal || frame[i] != 0.0F;
    }
  }
  EXPECT_TRUE(any_signal);
}

TEST_F(CaptureAlsa, TooManyChannelsFailsTheBuildStep) {
  // Channel index 4 is past the quad's last channel, 3, so the capture fails at the stream build
  // step.
  auto handle = start_capture("brivex_quad", false, ChannelPair{4, 0}, std::nullopt, 0);
  ASSERT_FALSE(handle.has_value());
  EXPECT_TRUE(handle.error().starts_with("Failed to build input stream: ")) << handle.error();
}

TEST_F(CaptureAlsa, RateAndFixedBufferAreHonoured) {
  // Asks for 44.1 kHz and a 100 ms buffer.
  auto handle = start_capture("brivex_sine", false, std::nullopt, 44100, 100);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  EXPECT_EQ(handle->sample_rate, 44100U);
  auto receiver = handle->sender.subscribe();
  // 100 ms at 44.1 kHz is a 4410-frame buffer read in periods of about a quarter of it.
  const auto frames = take_frames(receiver, 2);
  for (const auto& frame : frames) {
    // A quarter of 4410 is about 1102 frames, or 2204 stereo samples; the test accepts a range
    // around that instead of an exact count.
    EXPECT_GT(frame.size(), 2U * 1000);
    EXPECT_LT(frame.size(), 2U * 1300);
  }
}

TEST_F(CaptureAlsa, DroppingTheHandleClosesTheBroadcastAfterHeldFramesDrain) {
  auto handle = start_capture("brivex_sine", false, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  auto receiver = handle->sender.subscribe();
  auto signal_seen = handle->signal_seen;
  // Let frames pile up unread.
  ASSERT_TRUE(eventually([&] { return signal_seen->load(); }));
  // Gives the capture time to queue several frames that the receiver has not read.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  handle = std::unexpected(std::string("dropped"));

  std::size_t drained = 0;
  for (;;) {
    auto got = receiver.poll_wait(std::chrono::seconds(15));
    // Empty after 15 s would mean no close ever came; Lagged would mean frames were lost while
    // draining.
    ASSERT_NE(got.kind, Kind::Empty) << "the broadcast never closed";
    ASSERT_NE(got.kind, Kind::Lagged);
    if (got.kind == Kind::Closed) break;
    ++drained;
  }
  // At least three of the frames that piled up must arrive before Closed.
  EXPECT_GE(drained, 3U);
  EXPECT_EQ(receiver.poll().kind, Kind::Closed);
  wait_for_capture_threads_to_end();

  // The device is free again: a new capture on it starts.
  auto again = start_capture("brivex_sine", false, std::nullopt, std::nullopt, 0);
  EXPECT_TRUE(again.has_value()) << again.error();
}

TEST_F(CaptureAlsa, StopAndWaitReturnsOnceTheDeviceIsClosed) {
  // Three rounds show that the same device can be opened and stopped again and again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto handle = start_capture("brivex_sine", false, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(handle.has_value()) << handle.error();
    auto receiver = handle->sender.subscribe();
    ASSERT_TRUE(eventually([&] { return handle->signal_seen->load(); }));
    const auto closed = handle->device_closed;
    ASSERT_TRUE(closed);
    // A zero-length wait must report the device as still open while the capture runs.
    EXPECT_FALSE(closed->wait_for(std::chrono::milliseconds(0)));
    // The 10 s limit bounds the wait for the device to close.
    ASSERT_TRUE(stop_capture_and_wait(std::move(*handle), std::chrono::seconds(10)));
    // By then the control thread has let go of everything, the broadcast's last sender too.
    EXPECT_EQ(live_capture_threads(), 0U);
    PollResult got;
    // Drains the frames still held; the first result that is not a frame must be Closed, since the
    // last sender is gone.
    do {
      got = receiver.poll();
    } while (got.kind == Kind::Frame);
    EXPECT_EQ(got.kind, Kind::Closed);
  }
}

TEST_F(CaptureAlsa, TwoCapturesRunSideBySideOnTheirOwnBroadcasts) {
  auto sine = start_capture("brivex_sine", false, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(sine.has_value()) << sine.error();
  // Starting the second probes every device, the one the first capture holds included.
  auto quad = start_capture("brivex_quad", false, ChannelPair{2, 3}, std::nullopt, 0);
  ASSERT_TRUE(quad.has_value()) << quad.error();
  auto sine_frames = sine->sender.subscribe();
  auto quad_frames = quad->sender.subscribe();
  // Each broadcast carries only its own capture: quad frames show channels 2 and 3, and sine
  // frames are 2400-sample stereo periods.
  const auto from_quad = take_frames(quad_frames, 2);
  const auto from_sine = take_frames(sine_frames, 2);
  for (const auto& frame : from_quad) {
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame[0], brivex_test::channel_level(2));
    EXPECT_EQ(frame[1], brivex_test::channel_level(3));
  }
  for (const auto& frame : from_sine) EXPECT_EQ(frame.size(), 2400U);
  // The quad capture must still be open while the sine capture runs beside it.
  EXPECT_FALSE(quad_frames.poll().kind == Kind::Closed);
}

TEST_F(CaptureAlsa, MeterOnALiveCaptureShowsTheSineAndEndsWithIt) {
  auto handle = start_capture("brivex_sine", false, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  auto gain = std::make_shared<AtomicGain>();
  // The meter reads its own subscription and writes into levels that this test reads from outside.
  LevelMeterHandle meter = start_level_meter(handle->sender.subscribe(), handle->channels, gain);
  const auto levels = meter.levels;
  // A peak above 0.49 means the sine has been seen at close to its full swing; the RMS of a sine
  // is its amplitude over √2, about 0.354 for 0.5.
  ASSERT_TRUE(eventually([&] { return levels->read().peak[0] > 0.49F; }));
  const AudioLevels read = levels->read();
  EXPECT_LE(read.peak[0], 0.5F);
  EXPECT_NEAR(read.rms[0], 0.5F / std::sqrt(2.0F), 0.01F);
  EXPECT_NEAR(read.rms[1], 0.5F / std::sqrt(2.0F), 0.01F);
  handle = std::unexpected(std::string("dropped"));
  ASSERT_TRUE(meter.thread.has_value());
  meter.thread->join();  // ends by itself once the capture has closed the broadcast
  meter.thread.reset();
  EXPECT_GT(levels->read().peak[0], 0.4F);  // keeps its last values
}

TEST_F(CaptureAlsa, ListingFallsBackToEveryCaptureName) {
  auto devices = enumerate_input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  std::vector<AudioDevice> ours;
  for (const auto& device : *devices) {
    // Only the brivex_ entries are compared; each id also serves as the name, and the expected
    // third field is 2 for all four PCMs, the four-channel and one-channel ones included.
    if (device.id.starts_with("brivex_")) ours.push_back(device);
  }
  EXPECT_EQ(ours, (std::vector<AudioDevice>{{"brivex_sine", "brivex_sine", 2},
                                            {"brivex_silence", "brivex_silence", 2},
                                            {"brivex_quad", "brivex_quad", 2},
                                            {"brivex_mono", "brivex_mono", 2}}));
}

}  // namespace
}  // namespace brivex_core::audio
