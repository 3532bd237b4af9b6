// The recorder under faults of its disk while the harness records a real-time input whose every
// frame carries its own number, so what reached which file, and what was lost, can be counted.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alsa_test_pcm.hpp"
#include "invoke_client.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_test::InvokeClient;
using nlohmann::json;

constexpr const char* kDevice = "counting_source";
constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kFrameBytes = 8;  // stereo float
constexpr std::uint64_t kSecondBytes = kRate * kFrameBytes;
constexpr std::uint64_t kBufferBytes = 8192;  // the WAV writer's buffer
// Frame n carries n / 2^20 on both channels, exact in a float, looping after 2^20 frames (21.8 s).
constexpr std::uint32_t kCountLoop = 1U << 20;
constexpr auto kPatience = 15s;  // any wait on the recorder's progress, on a busy machine
constexpr const char* kWriteFailedError =
    "Recording write failed \u2014 check free disk space and the recordings drive";

std::unique_ptr<brivex_test::AlsaTestPcms> pcms;

class Pcms : public ::testing::Environment {
  void SetUp() override {
    std::vector<float> data(std::size_t{kCountLoop} * 2);
    for (std::uint32_t frame = 0; frame < kCountLoop; ++frame) {
      data[2 * frame] = data[2 * frame + 1] = static_cast<float>(frame) / kCountLoop;
    }
    pcms = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<brivex_test::TestPcm>{
        {.name = kDevice, .data = brivex_test::to_f32_bytes(data), .real_time = true}});
  }
  void TearDown() override { pcms.reset(); }
};
const auto* const kPcms = ::testing::AddGlobalTestEnvironment(new Pcms);

template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The frame numbers in `size` data bytes from byte 68 on; both channels must agree.
std::vector<std::uint32_t> frame_numbers(const std::vector<std::uint8_t>& bytes,
                                         std::uint64_t size) {
  std::vector<std::uint32_t> numbers;
  for (std::uint64_t at = 68; at + kFrameBytes <= 68 + size; at += kFrameBytes) {
    float left = 0;
    float right = 0;
    std::memcpy(&left, bytes.data() + at, sizeof left);
    std::memcpy(&right, bytes.data() + at + 4, sizeof right);
    EXPECT_EQ(left, right) << "frame at byte " << at;
    numbers.push_back(static_cast<std::uint32_t>(left * kCountLoop));
  }
  return numbers;
}

// Frames that follow each other by number (across the loop) are unbroken audio.
void expect_unbroken(const std::vector<std::uint32_t>& numbers) {
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_EQ(numbers[i], (numbers[i - 1] + 1) % kCountLoop) << "gap after frame " << i - 1;
  }
}

std::optional<std::string> only_wav_in(const std::filesystem::path& folder) {
  std::optional<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".wav") continue;
    if (found) return std::nullopt;
    found = entry.path().string();
  }
  return found;
}

std::uint64_t size_or_zero(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

json recording_config(const std::filesystem::path& folder) {
  return {{"folder", folder.string()}, {"station_name", "Counting FM"},
          {"sample_rate", kRate},      {"channels", 2},
          {"split_interval_mins", 0},  {"filename_pattern", ""}};
}

class RecordingFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ =
        (std::filesystem::temp_directory_path() / "brivex-faults-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    folder_ = root_ / "show" / "recordings";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
};

TEST_F(RecordingFaults, FolderDeletedMidRecordingIsReportedAndTheRestGoesIntoANewFile) {
  InvokeClient harness;
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  ASSERT_EQ(harness.call("start_recording_cmd", {{"config", recording_config(folder_)}}).text(),
            "ok:null");
  std::optional<std::string> first;
  ASSERT_TRUE(wait_until([&] {
    first = only_wav_in(folder_);
    return first && size_or_zero(*first) >= 68 + 2 * kSecondBytes;
  }));
  EXPECT_EQ(harness.call("get_recording_health").text(), "ok:{\"active\":true,\"error\":null}");

  // Kept open to read what went into the file after its name was gone.
  const int deleted_file = ::open(first->c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(deleted_file, 0);
  const std::uint64_t on_disk_before = size_or_zero(*first);
  const auto deleted_at = std::chrono::steady_clock::now();
  std::filesystem::remove_all(root_ / "show");

  json health;
  ASSERT_TRUE(wait_until([&] {
    health = harness.call("get_recording_health").value;
    return !health["error"].is_null();
  }));
  const auto noticed_after = std::chrono::steady_clock::now() - deleted_at;
  EXPECT_EQ(health, json({{"active", true}, {"error", kWriteFailedError}}));
  std::optional<std::string> second;
  ASSERT_TRUE(wait_until([&] {
    second = only_wav_in(folder_);
    return second && size_or_zero(*second) >= 68 + kSecondBytes;
  }));
  const auto summary = harness.call("stop_recording_cmd", json::object(), 30s);
  ASSERT_TRUE(summary.ok) << summary.error;
  EXPECT_EQ(harness.call("stop_audio_capture").text(), "ok:null");
  EXPECT_EQ(harness.finish(), 0);

  // Only the new file is listed, and it is on disk with what the summary says.
  ASSERT_EQ(summary.value["files"].size(), 1U) << summary.value.dump();
  const auto& listed = summary.value["files"][0];
  EXPECT_EQ(listed["path"], *second);
  const auto bytes = read_bytes(*second);
  EXPECT_EQ(listed["size_bytes"], bytes.size());
  const auto numbers = frame_numbers(bytes, u32_at(bytes, 64));
  ASSERT_GT(numbers.size(), kRate);
  expect_unbroken(numbers);

  // The deleted file ran on until the recorder noticed; what was lost for good is its unflushed
  // buffer, between its last frame on disk and the new file's first.
  std::vector<std::uint8_t> deleted_bytes;
  std::uint8_t chunk[65536];
  for (ssize_t n = 0; (n = ::read(deleted_file, chunk, sizeof chunk)) > 0;) {
    deleted_bytes.insert(deleted_bytes.end(), chunk, chunk + n);
  }
  ::close(deleted_file);
  const std::uint64_t deleted_data = (deleted_bytes.size() - 68) / kFrameBytes * kFrameBytes;
  const auto before_new = frame_numbers(deleted_bytes, deleted_data);
  ASSERT_FALSE(before_new.empty());
  const std::uint32_t unsaved = (numbers.front() - before_new.back() - 1 + kCountLoop) % kCountLoop;
  EXPECT_LE(unsaved * kFrameBytes, kBufferBytes);
  const double written_blind = static_cast<double>(deleted_data + 68 - on_disk_before) /
                               static_cast<double>(kSecondBytes);
  std::cout << "deleted folder noticed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(noticed_after).count()
            << " ms (health polled every 20 ms); " << written_blind
            << " s of audio went into the deleted file, " << unsaved
            << " frames were in no file\n";
}

TEST_F(RecordingFaults, KilledProcessLeavesAHeaderCoveringTheAudioOnDisk) {
  InvokeClient harness;
  ASSERT_EQ(harness.call("start_audio_capture", {{"deviceId", kDevice}}).text(), "ok:null");
  ASSERT_EQ(harness.call("start_recording_cmd", {{"config", recording_config(folder_)}}).text(),
            "ok:null");
  std::optional<std::string> file;
  ASSERT_TRUE(wait_until([&] {
    file = only_wav_in(folder_);
    // Half-way between two refreshes rather than just after one.
    return file && size_or_zero(*file) >= 68 + 3 * kSecondBytes + kSecondBytes / 2;
  }));
  ASSERT_EQ(::kill(harness.pid(), SIGKILL), 0);
  EXPECT_EQ(harness.finish(), -1);

  const auto bytes = read_bytes(*file);
  const std::uint64_t on_disk = bytes.size() - 68;
  const std::uint32_t data_size = u32_at(bytes, 64);
  EXPECT_EQ(u32_at(bytes, 4), data_size + 60U);
  EXPECT_EQ(data_size % kFrameBytes, 0U);
  ASSERT_LE(data_size, on_disk);
  // Refreshed every second of audio flushed: at most that, plus the flush that crossed it.
  EXPECT_LT(on_disk - data_size, kSecondBytes + kBufferBytes);
  EXPECT_GE(data_size, 2 * kSecondBytes);
  const auto numbers = frame_numbers(bytes, data_size);
  expect_unbroken(numbers);
  std::cout << "after SIGKILL the header covers " << data_size << " of " << on_disk
            << " data bytes on disk; it lags by " << on_disk - data_size << " bytes ("
            << static_cast<double>(on_disk - data_size) / kSecondBytes << " s)\n";
}

}  // namespace
