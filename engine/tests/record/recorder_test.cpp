#include "brivex_core/record/recorder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "record_test_files.hpp"

namespace brivex_core::record {
namespace {

using namespace std::chrono_literals;
using audio::AudioFrame;
using audio::BroadcastSender;
using testing::names_in;
using testing::read_bytes;
using testing::samples_of;
using testing::TempFolder;
using testing::u32_at;

constexpr auto kWaitLimit = 20s;

template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Distinct, exactly representable values: sample i of a stream is i / 65536.
std::vector<float> ramp(int first, int count) {
  std::vector<float> samples;
  for (int i = first; i < first + count; ++i) samples.push_back(static_cast<float>(i) / 65536.0F);
  return samples;
}

AudioFrame frame_of(std::vector<float> samples) {
  return AudioFrame{std::make_shared<const std::vector<float>>(std::move(samples))};
}

std::optional<std::string> error_of(const RecordingHandle& handle) {
  auto slot = handle.last_error().lock();
  if (!slot) return "poisoned";
  return **slot;
}

// Patched sizes tell that the recorder closed the file.
// Whether this process still has `path` open: the recorder closes a file only once it is final.
bool held_open(const std::string& path) {
  std::error_code error;
  const auto target = std::filesystem::weakly_canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error) == target) return true;
  }
  return false;
}

// The header alone is no sign: the writer keeps it current while the file is still being written.
bool is_finalised(const std::string& path) {
  if (held_open(path)) return false;
  const auto bytes = read_bytes(path);
  return bytes.size() >= 68 && u32_at(bytes, 4) == bytes.size() - 8;
}

// A stop() right away would cut the queue short: the thread finishes as soon as it sees the flag.
// So the broadcast closes, the thread drains it and finalises `last_file` by itself, and only
// then does stop() collect the list.
std::expected<RecordingSummary, std::string> drain_and_stop(RecordingHandle handle,
                                                            BroadcastSender sender,
                                                            const std::string& last_file) {
  { auto closing = std::move(sender); }
  EXPECT_TRUE(wait_until([&] { return is_finalised(last_file); })) << last_file;
  return std::move(handle).stop();
}

// A wall clock the test can hold: chosen calls (one per file name) block until released, so a
// test can act between two turns of the recorder. Each call answers a later second.
class GateClock {
 public:
  explicit GateClock(std::set<int> gated) : gated_(std::move(gated)) {}

  std::chrono::system_clock::time_point read() {
    std::unique_lock lock(mutex_);
    const int call = ++calls_;
    call_times_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
    if (gated_.contains(call)) changed_.wait(lock, [&] { return released_.contains(call); });
    return std::chrono::system_clock::time_point(std::chrono::hours(480000)) +
           std::chrono::seconds(call);
  }

  bool wait_for_call(int call) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return calls_ >= call; });
  }

  void release(int call) {
    const std::scoped_lock lock(mutex_);
    released_.insert(call);
    changed_.notify_all();
  }

  int calls() {
    const std::scoped_lock lock(mutex_);
    return calls_;
  }

  std::vector<std::chrono::steady_clock::time_point> call_times() {
    const std::scoped_lock lock(mutex_);
    return call_times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> gated_;
  std::set<int> released_;
  int calls_ = 0;
  std::vector<std::chrono::steady_clock::time_point> call_times_;
};

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    auto [sender, receiver] = audio::make_broadcast();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  RecordingConfig config(std::uint32_t split_mins = 0) const {
    return RecordingConfig{.folder = folder_path(),
                           .station_name = "Morning Show",
                           .sample_rate = 10,
                           .channels = 2,
                           .split_interval_mins = split_mins,
                           .filename_pattern = "take"};
  }

  std::string folder_path() const { return temp_.file("rec"); }
  std::string in_folder(const std::string& name) const { return folder_path() + "/" + name; }

  RecordingHandle start(RecordingConfig recording, RecorderOptions options = {}) {
    auto handle =
        start_recording(std::move(*receiver_), std::move(recording), gain_, std::move(options));
    receiver_.reset();
    if (!handle) throw std::runtime_error("start_recording failed: " + handle.error());
    return std::move(*handle);
  }

  RecorderOptions gated(const std::shared_ptr<GateClock>& clock,
                        std::chrono::milliseconds retry = kOpenRetryInterval) {
    RecorderOptions options;
    options.retry_interval = retry;
    options.wall_clock = [clock] { return clock->read(); };
    return options;
  }

  void send(std::vector<float> samples) { sender_->send(frame_of(std::move(samples))); }
  // Sends a frame and waits until the recorder has taken it off the broadcast into its own
  // queue: then the test, the broadcast's ring and the recorder each hold a reference.
  void send_and_wait_until_taken(std::vector<float> samples) {
    const AudioFrame frame = frame_of(std::move(samples));
    sender_->send(frame);
    EXPECT_TRUE(wait_until([&] { return frame.samples.use_count() >= 3; }));
  }
  std::expected<RecordingSummary, std::string> drain_and_stop(RecordingHandle handle,
                                                              const std::string& last_name) {
    auto sender = std::move(*sender_);
    sender_.reset();
    return record::drain_and_stop(std::move(handle), std::move(sender), in_folder(last_name));
  }
  // Stands for the capture stopping: the last sender goes and the broadcast closes.
  void close_broadcast() { sender_.reset(); }

  TempFolder temp_;
  std::shared_ptr<audio::AtomicGain> gain_ = std::make_shared<audio::AtomicGain>();
  std::optional<BroadcastSender> sender_;
  std::optional<audio::BroadcastReceiver> receiver_;
};

TEST_F(RecorderTest, StartCreatesTheFolderOrReportsWhyNot) {
  std::ofstream(temp_.file("plain-file")) << "x";
  struct Case {
    std::string folder;
    std::string error;  // empty: starts
  };
  const Case cases[] = {
      {temp_.file("a/b/c"), ""},
      {temp_.file("a/b/c/"), ""},  // existing, trailing slash
      {temp_.file("plain-file/sub/deeper"),
       "Failed to create recording folder: Not a directory (os error 20)"},
      {temp_.file("plain-file"), "Failed to create recording folder: File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    RecordingConfig recording = config();
    recording.folder = c.folder;
    auto handle = start_recording(sender_->subscribe(), recording, gain_);
    if (c.error.empty()) {
      ASSERT_TRUE(handle) << c.folder << ": " << handle.error();
      EXPECT_TRUE(std::filesystem::is_directory(c.folder));
      auto summary = std::move(*handle).stop();
      ASSERT_TRUE(summary) << summary.error();
    } else {
      ASSERT_FALSE(handle) << c.folder;
      EXPECT_EQ(handle.error(), c.error);
    }
  }
  EXPECT_EQ(names_in(temp_.path()), (std::vector<std::string>{"a", "plain-file"}));
}

TEST_F(RecorderTest, FolderIsCreated0777BeforeUmask) {
  const mode_t previous = ::umask(027);
  auto created = create_folder_all(temp_.file("x/y"));
  ::umask(previous);
  ASSERT_TRUE(created) << created.error();
  struct stat info {};
  ASSERT_EQ(::stat(temp_.file("x").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750U);
}

TEST_F(RecorderTest, CaptureClosingEndsTheThreadAndStopStillReturnsTheFiles) {
  auto handle = start(config());
  std::vector<float> sent;
  for (int i = 0; i < 5; ++i) {
    auto samples = ramp(i * 1000, 1000);
    sent.insert(sent.end(), samples.begin(), samples.end());
    send(std::move(samples));
  }
  // Samples outside -1..1 pass unclamped.
  send({1.5F, -1.0000305F});
  sent.insert(sent.end(), {1.5F, -1.0000305F});
  send({});  // an empty frame is dropped
  close_broadcast();
  // The thread finishes by itself and finalises its file...
  ASSERT_TRUE(wait_until([&] { return is_finalised(in_folder("take.wav")); }));
  EXPECT_FALSE(error_of(handle).has_value());
  // ...and the handle still gives the list at once.
  const auto before_stop = std::chrono::steady_clock::now();
  auto summary = std::move(handle).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 1s);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->files.size(), 1U);
  EXPECT_EQ(summary->files[0].path, in_folder("take.wav"));
  EXPECT_EQ(summary->files[0].size_bytes, 68U + sent.size() * 4);
  EXPECT_EQ(summary->total_duration_secs, summary->files[0].duration_secs);
  const auto written = samples_of(read_bytes(in_folder("take.wav")));
  ASSERT_EQ(written.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(written[i], sent[i]) << i;
}

TEST_F(RecorderTest, GainIsAppliedUnlessWithinOneMillionthOfUnity) {
  struct Case {
    float gain;
    bool untouched;
  };
  const Case cases[] = {{0.5F, false}, {1.99526F, false}, {1.0000005F, true}, {0.9999995F, true}};
  const std::vector<float> input = {0.1F, -0.7F, 0.9F, 1.3F, 0.333F, -0.001F};
  int run = 0;
  for (const auto& c : cases) {
    auto [sender, receiver] = audio::make_broadcast();
    RecordingConfig recording = config();
    recording.filename_pattern = "gain" + std::to_string(run++);
    auto gain = std::make_shared<audio::AtomicGain>(c.gain);
    auto handle = start_recording(std::move(receiver), recording, gain);
    ASSERT_TRUE(handle);
    sender.send(frame_of(input));
    auto summary = record::drain_and_stop(std::move(*handle), std::move(sender),
                                          in_folder(recording.filename_pattern + ".wav"));
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->files.size(), 1U);
    const auto written = samples_of(read_bytes(summary->files[0].path));
    ASSERT_EQ(written.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const float expected = c.untouched ? input[i] : input[i] * c.gain;
      EXPECT_EQ(written[i], expected) << c.gain << " sample " << i;
    }
  }
}

TEST_F(RecorderTest, TimedSplitCountsSamplesAndNumbersEveryFile) {
  // 1 minute at 10 Hz stereo is 1200 samples. The check runs between frames, so a file ends at
  // the first frame boundary at or past 1200: exactly there for 100-sample frames, one frame
  // later for 70-sample frames.
  struct Case {
    int frame_samples;
    int frames;
    std::vector<std::size_t> file_samples;
  };
  const Case cases[] = {{70, 40, {1260, 1260, 280}}, {100, 30, {1200, 1200, 600}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame_samples);
    auto [sender, receiver] = audio::make_broadcast();
    RecordingConfig recording = config(1);
    recording.filename_pattern = "split" + std::to_string(c.frame_samples);
    auto handle = start_recording(std::move(receiver), recording, gain_);
    ASSERT_TRUE(handle);
    std::vector<float> sent;
    for (int i = 0; i < c.frames; ++i) {
      auto samples = ramp(i * c.frame_samples, c.frame_samples);
      sent.insert(sent.end(), samples.begin(), samples.end());
      sender.send(frame_of(std::move(samples)));
    }
    auto summary = record::drain_and_stop(std::move(*handle), std::move(sender),
                                          in_folder(recording.filename_pattern + "_part03.wav"));
    ASSERT_TRUE(summary) << summary.error();
    ASSERT_EQ(summary->files.size(), c.file_samples.size());
    std::vector<float> all;
    for (std::size_t i = 0; i < c.file_samples.size(); ++i) {
      const auto& file = summary->files[i];
      EXPECT_EQ(file.path,
                in_folder(recording.filename_pattern + "_part0" + std::to_string(i + 1) + ".wav"));
      EXPECT_EQ(file.size_bytes, 68 + c.file_samples[i] * 4);
      testing::expect_consistent_sizes(file.path);
      const auto written = samples_of(read_bytes(file.path));
      all.insert(all.end(), written.begin(), written.end());
    }
    EXPECT_EQ(all, sent);
  }
}

TEST_F(RecorderTest, SizeLimitRotatesAndNumbersFromOneWithoutTimedSplit) {
  RecorderOptions options;
  options.max_data_bytes = 4000;  // rotation once a file holds more than 1000 samples
  auto handle = start(config(), options);
  for (int i = 0; i < 25; ++i) send(ramp(i * 100, 100));
  auto summary = drain_and_stop(std::move(handle), "take_part02.wav");
  ASSERT_TRUE(summary) << summary.error();
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"take.wav", 68 + 1100 * 4},
      {"take_part01.wav", 68 + 1100 * 4},
      {"take_part02.wav", 68 + 300 * 4}};
  ASSERT_EQ(summary->files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(summary->files[i].path, in_folder(expected[i].first));
    EXPECT_EQ(summary->files[i].size_bytes, expected[i].second);
  }
}

TEST_F(RecorderTest, TwoSplitRequestsBetweenTurnsRotateOnceAndLeaveAnEmptyFile) {
  auto clock = std::make_shared<GateClock>(std::set<int>{1});
  auto handle = start(config(), gated(clock));
  ASSERT_TRUE(clock->wait_for_call(1));
  // The thread is inside its first open attempt: both requests land before its next turn.
  EXPECT_FALSE(handle.split_flag().exchange(true));
  EXPECT_TRUE(handle.split_flag().exchange(true));
  clock->release(1);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take_part01.wav")); }));
  send(ramp(0, 40));
  auto summary = drain_and_stop(std::move(handle), "take_part01.wav");
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->files.size(), 2U);
  EXPECT_EQ(summary->files[0].path, in_folder("take.wav"));
  EXPECT_EQ(summary->files[0].size_bytes, 68U);
  EXPECT_EQ(summary->files[0].duration_secs, 0U);
  testing::expect_consistent_sizes(summary->files[0].path);
  EXPECT_EQ(summary->files[1].path, in_folder("take_part01.wav"));
  EXPECT_EQ(summary->files[1].size_bytes, 68U + 40 * 4);
  EXPECT_EQ(clock->calls(), 2);
}

TEST_F(RecorderTest, UnwritableFolderIsRetriedAndASplitMeanwhileIsDropped) {
  auto clock = std::make_shared<GateClock>(std::set<int>{1});
  constexpr auto kRetry = 300ms;
  ::testing::internal::CaptureStderr();
  auto handle = start(config(), gated(clock, kRetry));
  ASSERT_TRUE(clock->wait_for_call(1));
  // Between folder creation and the first open, the folder turns into a regular file.
  std::filesystem::remove(folder_path());
  std::ofstream(folder_path()) << "in the way";
  clock->release(1);
  const std::string expected_error =
      "Can't write to the recording folder: Not a directory (os error 20)";
  ASSERT_TRUE(wait_until([&] { return error_of(handle) == expected_error; }));
  handle.split_flag().store(true);
  ASSERT_TRUE(clock->wait_for_call(3));  // two more failed attempts
  EXPECT_EQ(error_of(handle), expected_error);
  std::filesystem::remove(folder_path());
  std::filesystem::create_directory(folder_path());
  ASSERT_TRUE(wait_until([&] { return !error_of(handle).has_value(); }));
  send(ramp(0, 20));
  auto summary = drain_and_stop(std::move(handle), "take.wav");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error();
  // The dropped split left the part number alone: the file carries no suffix.
  ASSERT_EQ(summary->files.size(), 1U);
  EXPECT_EQ(summary->files[0].path, in_folder("take.wav"));
  EXPECT_EQ(summary->files[0].size_bytes, 68U + 20 * 4);
  EXPECT_NE(diagnostics.find("Failed to create WAV file: Not a directory (os error 20)\n"),
            std::string::npos)
      << diagnostics;
  const auto times = clock->call_times();
  ASSERT_GE(times.size(), 3U);
  for (std::size_t i = 2; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], kRetry - 5ms) << "attempt " << i + 1;
  }
}

TEST_F(RecorderTest, StopDuringTheRetryWaitReturnsFinishedFilesAndCreatesNoNewOne) {
  auto clock = std::make_shared<GateClock>(std::set<int>{2});
  auto handle = start(config(), gated(clock));  // the real 5 s retry interval
  ASSERT_TRUE(clock->wait_for_call(1));
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take.wav")); }));
  send(ramp(0, 100));
  handle.split_flag().store(true);
  ASSERT_TRUE(clock->wait_for_call(2));
  const std::string moved = temp_.file("rec-moved");
  std::filesystem::rename(folder_path(), moved);
  std::ofstream(folder_path()) << "in the way";
  clock->release(2);
  ASSERT_TRUE(wait_until([&] { return error_of(handle).has_value(); }));
  // The folder back in place, well before the next attempt is due: the stop lists only files
  // still on disk under their names.
  std::filesystem::remove(folder_path());
  std::filesystem::rename(moved, folder_path());
  const auto before_stop = std::chrono::steady_clock::now();
  auto summary = std::move(handle).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 2s);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->files.size(), 1U);
  EXPECT_EQ(summary->files[0].path, in_folder("take.wav"));
  EXPECT_EQ(summary->files[0].size_bytes, std::filesystem::file_size(in_folder("take.wav")));
  EXPECT_EQ(names_in(folder_path()), std::vector<std::string>{"take.wav"});
  EXPECT_EQ(clock->calls(), 2);
}

constexpr const char* kWriteFailedError =
    "Recording write failed \u2014 check free disk space and the recordings drive";

// At 10 Hz stereo a second of audio is 80 bytes: every flush of the writer's 8192-byte buffer
// (2048 samples) also refreshes the header and looks at the file's links.
TEST_F(RecorderTest, FolderDeletedUnderTheFileIsNoticedAtTheNextFlushAndRecordingGoesOnInANewOne) {
  RecorderOptions options;
  options.loss_notice_hold = 60s;  // outlasts any delay of this test's polling
  ::testing::internal::CaptureStderr();
  auto handle = start(config(), options);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take.wav")); }));
  send(ramp(0, 3000));
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::file_size(in_folder("take.wav")) >= 68U + 2048 * 4; }));
  EXPECT_EQ(handle.health_error(), std::nullopt);
  std::filesystem::remove_all(folder_path());
  // This frame flushes the buffer: its audio goes into the deleted file and is lost.
  send(ramp(3000, 4096));
  ASSERT_TRUE(wait_until([&] { return handle.health_error() == kWriteFailedError; }));
  // The folder is made again and a new file of the same name opened at once; the error stays
  // in the health as a recent loss.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take.wav")); }));
  ASSERT_TRUE(wait_until([&] { return !error_of(handle).has_value(); }));
  EXPECT_EQ(handle.health_error(), kWriteFailedError);
  send(ramp(7096, 1000));
  auto summary = drain_and_stop(std::move(handle), "take.wav");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->files.size(), 1U);
  EXPECT_EQ(summary->files[0].path, in_folder("take.wav"));
  EXPECT_EQ(summary->files[0].size_bytes, 68U + 1000 * 4);
  EXPECT_EQ(samples_of(read_bytes(in_folder("take.wav"))), ramp(7096, 1000));
  EXPECT_NE(diagnostics.find("Recording write failed \u2014 rotating to a new file\n"),
            std::string::npos)
      << diagnostics;
}

TEST_F(RecorderTest, SplitAfterTheFolderWasDeletedMakesItAgainAndListsOnlyFilesOnDisk) {
  RecorderOptions options;
  options.loss_notice_hold = 60s;
  auto handle = start(config(), options);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take.wav")); }));
  handle.split_flag().store(true);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take_part01.wav")); }));
  send(ramp(0, 2100));
  ASSERT_TRUE(wait_until(
      [&] { return std::filesystem::file_size(in_folder("take_part01.wav")) >= 68U + 2048 * 4; }));
  // Both files go: take.wav finished, take_part01.wav still open.
  std::filesystem::remove_all(folder_path());
  handle.split_flag().store(true);
  // The deleted file takes no part number: the new one in the new folder carries its number.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take_part01.wav")); }));
  EXPECT_EQ(handle.health_error(), kWriteFailedError);
  send(ramp(5000, 30));
  auto summary = drain_and_stop(std::move(handle), "take_part01.wav");
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->files.size(), 1U);
  EXPECT_EQ(summary->files[0].path, in_folder("take_part01.wav"));
  EXPECT_EQ(summary->files[0].size_bytes, 68U + 30 * 4);
  EXPECT_EQ(samples_of(read_bytes(in_folder("take_part01.wav"))), ramp(5000, 30));
  EXPECT_EQ(names_in(folder_path()), std::vector<std::string>{"take_part01.wav"});
}

TEST_F(RecorderTest, NeverOpenedRecordingStopsWithNoFiles) {
  RecordingConfig recording = config();
  recording.station_name = std::string(300, 'x');
  recording.filename_pattern = "";
  auto handle = start(recording);
  ASSERT_TRUE(wait_until([&] { return error_of(handle).has_value(); }));
  EXPECT_EQ(error_of(handle),
            "Can't write to the recording folder: File name too long (os error 36)");
  handle.split_flag().store(true);
  send(ramp(0, 10));
  auto summary = std::move(handle).stop();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(summary->files.empty());
  EXPECT_EQ(summary->total_duration_secs, 0U);
  EXPECT_EQ(summary->to_json(), R"({"files":[],"total_duration_secs":0})");
  EXPECT_TRUE(names_in(folder_path()).empty());
}

TEST_F(RecorderTest, WriterHeldUpForTenSecondsOfTheSmallestBlocksLosesNothing) {
  // 48 kHz stereo in blocks of 16 frames, the periods of the smallest capture buffer: the
  // broadcast alone holds 512 of them, 0.17 s. The writer is held inside its first open while
  // ten seconds of audio, and 256 blocks more, arrive.
  constexpr int kBlockSamples = 32;
  constexpr int kQueued = 10 * 48000 / 16;  // ten seconds
  constexpr int kBlocks = kQueued + 256;
  auto clock = std::make_shared<GateClock>(std::set<int>{1});
  RecordingConfig recording = config();
  recording.sample_rate = 48000;
  ::testing::internal::CaptureStderr();
  auto handle = start(recording, gated(clock));
  ASSERT_TRUE(clock->wait_for_call(1));
  for (int block = 0; block < kBlocks; ++block) {
    // Paced by the recorder's progress, so the test measures its slack, not whether its thread
    // was scheduled in time.
    if (block % 128 == 127 && block < kQueued) {
      send_and_wait_until_taken(ramp(block * kBlockSamples, kBlockSamples));
    } else {
      send(ramp(block * kBlockSamples, kBlockSamples));
    }
  }
  EXPECT_EQ(handle.health_error(), std::nullopt);
  clock->release(1);
  auto summary = drain_and_stop(std::move(handle), "take.wav");
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(diagnostics.find("lagged"), std::string::npos) << diagnostics;
  ASSERT_EQ(summary->files.size(), 1U);
  const auto written = samples_of(read_bytes(summary->files[0].path));
  ASSERT_EQ(written.size(), std::size_t{kBlocks} * kBlockSamples);
  EXPECT_EQ(written, ramp(0, kBlocks * kBlockSamples));
}

TEST_F(RecorderTest, AudioLostBeyondTheSlackShowsInTheHealthWhileRecentAndOnStandardError) {
  // At 10 Hz stereo the slack is 200 samples: 100 blocks of 2, one block waiting for room, then
  // the broadcast's 512. The writer is held inside its first open.
  constexpr int kBlocks = 1000;
  constexpr int kLost = kBlocks - 100 - 1 - 512;
  constexpr auto kHold = 1500ms;
  auto clock = std::make_shared<GateClock>(std::set<int>{1});
  RecorderOptions options = gated(clock);
  options.loss_notice_hold = kHold;
  ::testing::internal::CaptureStderr();
  auto handle = start(config(), options);
  ASSERT_TRUE(clock->wait_for_call(1));
  // The queue takes the first 100 blocks and the 101st waits for room; the rest stay in the
  // broadcast until it overflows.
  for (int block = 0; block <= 100; ++block) send_and_wait_until_taken(ramp(block * 2, 2));
  for (int block = 101; block < kBlocks; ++block) send(ramp(block * 2, 2));
  // The loss shows while the writer is still held, not only once it is back.
  const std::string lost_text = "Recording lagged, dropped " + std::to_string(kLost) + " frames";
  ASSERT_TRUE(wait_until([&] { return handle.health_error() == lost_text; }))
      << handle.health_error().value_or("(none)");
  clock->release(1);
  close_broadcast();
  ASSERT_TRUE(wait_until([&] { return is_finalised(in_folder("take.wav")); }));
  const auto finished_at = std::chrono::steady_clock::now();
  const auto shown = handle.health_error();
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  // One standard-error line for the one gap, and the gap is where the file lacks those blocks.
  EXPECT_EQ(diagnostics, lost_text + "\n");
  if (std::chrono::steady_clock::now() - finished_at < kHold - 200ms) {
    EXPECT_EQ(shown, lost_text);
  }
  std::vector<float> expected = ramp(0, 101 * 2);
  const auto after_gap = ramp((101 + kLost) * 2, 512 * 2);
  expected.insert(expected.end(), after_gap.begin(), after_gap.end());
  EXPECT_EQ(samples_of(read_bytes(in_folder("take.wav"))), expected);

  // Once the loss is no longer recent, the health is clean again.
  std::this_thread::sleep_until(finished_at + kHold + 100ms);
  EXPECT_EQ(handle.health_error(), std::nullopt);
  ASSERT_TRUE(std::move(handle).stop());
}

TEST_F(RecorderTest, StopFinalisesAnOpenFileWithoutSamplesPromptly) {
  auto handle = start(config());
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take.wav")); }));
  // Open for a little over a second: the duration counts whole seconds of wall time.
  std::this_thread::sleep_for(1100ms);
  const auto before_stop = std::chrono::steady_clock::now();
  auto summary = std::move(handle).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 1s);
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->files.size(), 1U);
  EXPECT_EQ(summary->files[0].size_bytes, 68U);
  EXPECT_EQ(summary->files[0].duration_secs, 1U);
  EXPECT_EQ(summary->total_duration_secs, 1U);
  const auto bytes = read_bytes(in_folder("take.wav"));
  EXPECT_EQ(u32_at(bytes, 4), 60U);
}

TEST_F(RecorderTest, NeverOverwritesAnEarlierRecording) {
  std::filesystem::create_directory(folder_path());
  std::ofstream(in_folder("take.wav")) << "yesterday's show";
  for (const char* expected : {"take-2.wav", "take-3.wav"}) {
    auto [sender, receiver] = audio::make_broadcast();
    auto handle = start_recording(std::move(receiver), config(), gain_);
    ASSERT_TRUE(handle);
    sender.send(frame_of(ramp(0, 4)));
    auto summary =
        record::drain_and_stop(std::move(*handle), std::move(sender), in_folder(expected));
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->files.size(), 1U);
    EXPECT_EQ(summary->files[0].path, in_folder(expected));
  }
  const auto kept = read_bytes(in_folder("take.wav"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "yesterday's show");
}

TEST_F(RecorderTest, EscapedFailureInTheThreadIsReportedAsPanicked) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  RecorderOptions options;
  options.wall_clock = [calls]() -> std::chrono::system_clock::time_point {
    ++*calls;
    throw std::runtime_error("clock failed");
  };
  auto handle = start(config(), options);
  ASSERT_TRUE(wait_until([&] { return calls->load() > 0; }));
  auto summary = std::move(handle).stop();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "Recording thread panicked");
}

TEST_F(RecorderTest, DroppedHandleRecordsOnUntilTheBroadcastCloses) {
  {
    auto handle = start(config());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(in_folder("take.wav")); }));
  }
  send(ramp(0, 30));
  close_broadcast();
  ASSERT_TRUE(wait_until([&] { return is_finalised(in_folder("take.wav")); }));
  EXPECT_EQ(samples_of(read_bytes(in_folder("take.wav"))), ramp(0, 30));
}

}  // namespace
}  // namespace brivex_core::record
