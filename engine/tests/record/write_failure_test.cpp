#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "record_test_files.hpp"

extern char** environ;

namespace brivex_core::record {
namespace {

using testing::names_in;
using testing::read_bytes;
using testing::samples_of;
using testing::TempFolder;

// The dash is spelled as its UTF-8 bytes so the check does not share the encoder of the code.
const std::string kWriteFailed =
    "Recording write failed \xE2\x80\x94 check free disk space and the recordings drive";
const std::string kRotatingLine = "Recording write failed \xE2\x80\x94 rotating to a new file\n";

struct ErrorEvent {
  long long at_ms;
  std::string text;  // "-": emptied
};

struct ChildRun {
  int exit_status = -1;
  std::vector<ErrorEvent> events;
  std::string summary;
  std::string health;      // "-" when the health stayed clean
  std::string last_error;  // "-" when empty
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs `args` (a child program and its arguments) and collects what it prints. The children
// lower their own file-size limit; their output goes through pipes, which the limit does not
// touch.
ChildRun run_program(const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildRun run;
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  // Both outputs stay far below a pipe's capacity, so reading them one after the other is safe.
  run.out = drain(out_pipe[0]);
  run.err = drain(err_pipe[0]);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("error ")) {
      const auto space = line.find(' ', 6);
      run.events.push_back({std::stoll(line.substr(6, space - 6)), line.substr(space + 1)});
    } else if (line.starts_with("summary ")) {
      run.summary = line.substr(8);
    } else if (line.starts_with("health ")) {
      run.health = line.substr(7);
    } else if (line.starts_with("last_error ")) {
      run.last_error = line.substr(11);
    }
  }
  return run;
}

// The recorder sending 960-sample frames every millisecond for `send_ms` under a file-size limit
// of `limit` bytes, stopped after `run_ms`.
ChildRun run_child(const std::string& folder, unsigned long limit, int retry_ms, int send_ms,
                   int run_ms) {
  return run_program({BRIVEX_WRITE_FAILURE_CHILD, folder, std::to_string(limit),
                      std::to_string(retry_ms), std::to_string(send_ms), std::to_string(run_ms)});
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(RecorderWriteFailure, FileWithSamplesIsFinalisedToWhatReachedTheDiskAndListed) {
  TempFolder temp;
  const std::string folder = temp.file("rec");
  // The header, one full buffer and 100 bytes more fit; the write after that fails.
  const unsigned long limit = 68 + 8192 + 100;
  const ChildRun run = run_child(folder, limit, 300, 150, 700);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_GE(run.events.size(), 2U) << run.out;
  EXPECT_EQ(run.events[0].text, kWriteFailed);
  EXPECT_EQ(run.events[1].text, "-");
  EXPECT_GE(run.events[1].at_ms - run.events[0].at_ms, 250) << run.out;
  EXPECT_EQ(count_of(run.err, kRotatingLine), 1U) << run.err;

  // 8292 data bytes reached the disk; cut back to whole stereo frames that is 8288.
  const std::string first = folder + "/take_part01.wav";
  const std::string second = folder + "/take_part02.wav";
  EXPECT_EQ(run.summary,
            "{\"files\":[{\"path\":\"" + first +
                "\",\"duration_secs\":0,\"size_bytes\":8356},{\"path\":\"" + second +
                "\",\"duration_secs\":0,\"size_bytes\":68}],\"total_duration_secs\":0}")
      << run.out;
  testing::expect_consistent_sizes(first);
  testing::expect_consistent_sizes(second);
  const auto samples = samples_of(read_bytes(first));
  ASSERT_EQ(samples.size(), 2072U);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k], static_cast<float>(k) / 65536.0F) << k;
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"take_part01.wav", "take_part02.wav"}));
}

TEST(RecorderWriteFailure, FileWithoutSamplesIsDeletedAndTheRetryFiveSecondsLaterKeepsItsNumber) {
  TempFolder temp;
  const std::string folder = temp.file("rec");
  // Only the header fits: not one sample of the first file reaches the disk.
  const ChildRun run = run_child(folder, 68, 5000, 1000, 5800);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.events.size(), 2U) << run.out;
  EXPECT_EQ(run.events[0].text, kWriteFailed);
  EXPECT_LT(run.events[0].at_ms, 1000);
  EXPECT_EQ(run.events[1].text, "-");
  const long long retried_after = run.events[1].at_ms - run.events[0].at_ms;
  EXPECT_GE(retried_after, 4900) << run.out;
  EXPECT_LT(retried_after, 5700) << run.out;
  EXPECT_EQ(count_of(run.err, kRotatingLine), 1U) << run.err;
  // The deleted file is not listed; the retry used the same part number.
  const std::string only = folder + "/take_part01.wav";
  EXPECT_EQ(run.summary,
            "{\"files\":[{\"path\":\"" + only +
                "\",\"duration_secs\":0,\"size_bytes\":68}],\"total_duration_secs\":0}")
      << run.out;
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"take_part01.wav"});
}

TEST(RecorderWriteFailure, FileWhoseHeaderDoesNotFitIsNotLeftBehind) {
  TempFolder temp;
  const std::string folder = temp.file("rec");
  const ChildRun run = run_child(folder, 0, 200, 0, 500);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.events.size(), 1U) << run.out;
  EXPECT_EQ(run.events[0].text,
            "Can't write to the recording folder: File too large (os error 27)");
  EXPECT_GE(count_of(run.err, "Failed to create WAV file: File too large (os error 27)\n"), 2U)
      << run.err;
  EXPECT_EQ(run.summary, R"({"files":[],"total_duration_secs":0})");
  EXPECT_TRUE(names_in(folder).empty());
}

TEST(RecorderWriteFailure, FailedFinalFlushIsReportedAndLeavesAConsistentFile) {
  // The header and 2000 data bytes fit. The first file's 1000 samples (4000 bytes) wait in the
  // writer's buffer until the file is closed, so only that last flush fails, half-way.
  const unsigned long limit = 68 + 2000;
  const std::string finalise_line = "Failed to finalise WAV file: File too large (os error 27)\n";
  struct Case {
    std::string ending;
    std::string health;
    std::string last_error;  // empty: not compared (the next file's open empties it at once)
    std::vector<std::pair<std::string, std::size_t>> files;  // name, samples
  };
  const std::vector<Case> cases = {
      // Stopping: the slot is already empty for the console, so standard error tells it.
      {"stop", "", "", {{"take.wav", 500}}},
      // Rotation goes on to the next file; the health keeps showing the loss for a while.
      {"split", kWriteFailed, "", {{"take.wav", 500}, {"take_part01.wav", 100}}},
      // The capture ended: the finished recorder's health shows it until it is stopped.
      {"close", kWriteFailed, kWriteFailed, {{"take.wav", 500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    TempFolder temp;
    const std::string folder = temp.file("rec");
    const ChildRun run =
        run_program({BRIVEX_FINALISE_FAILURE_CHILD, folder, std::to_string(limit), c.ending});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, finalise_line);
    if (!c.health.empty()) {
      EXPECT_EQ(run.health, c.health) << run.out;
    }
    if (!c.last_error.empty()) {
      EXPECT_EQ(run.last_error, c.last_error) << run.out;
    }
    ASSERT_NE(run.summary, "") << run.out;
    std::string files_json;
    for (const auto& [name, samples] : c.files) {
      const std::string path = folder + "/" + name;
      if (!files_json.empty()) files_json += ",";
      files_json += "{\"path\":\"" + path +
                    "\",\"duration_secs\":0,\"size_bytes\":" + std::to_string(68 + samples * 4) +
                    "}";
      // The header describes exactly what reached the disk, the first samples in order.
      testing::expect_consistent_sizes(path);
      const auto written = samples_of(read_bytes(path));
      ASSERT_EQ(written.size(), samples);
      const int first = name == "take.wav" ? 0 : 1000;
      for (std::size_t k = 0; k < written.size(); ++k) {
        ASSERT_EQ(written[k], static_cast<float>(first + static_cast<int>(k)) / 65536.0F) << k;
      }
    }
    EXPECT_EQ(run.summary, "{\"files\":[" + files_json + "],\"total_duration_secs\":0}");
  }
}

}  // namespace
}  // namespace brivex_core::record
