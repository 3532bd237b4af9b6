// Runs one recording under a lowered file-size limit, so writes past the limit fail with EFBIG
// as they would on a full disk. Usage:
//   record_write_failure_child <folder> <size-limit-bytes> <retry-ms> <send-ms> <run-ms>
// Frames of 960 samples (sample k holds (k mod 65536) / 65536) go out every millisecond for
// <send-ms>; every change of last_error is printed as "error <ms> <text>" ("-" when emptied), and
// after <run-ms> the stop result as "summary <json>" or "stop-failed <text>".

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brivex_core/record/recorder.hpp"

namespace {

using namespace brivex_core;
using Clock = std::chrono::steady_clock;

constexpr int kFrameSamples = 960;
constexpr int kSampleCycle = 65536;

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: record_write_failure_child folder limit retry-ms send-ms run-ms\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
  const auto retry = std::chrono::milliseconds(std::strtoll(argv[3], nullptr, 10));
  const auto send_for = std::chrono::milliseconds(std::strtoll(argv[4], nullptr, 10));
  const auto run_for = std::chrono::milliseconds(std::strtoll(argv[5], nullptr, 10));

  // Without this the first write past the limit would kill the process instead of failing.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit file_size{};
  getrlimit(RLIMIT_FSIZE, &file_size);
  file_size.rlim_cur = limit;
  if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    std::perror("setrlimit");
    return 2;
  }

  auto [sender, receiver] = audio::make_broadcast();
  record::RecordingConfig config{.folder = folder,
                                 .station_name = "Failing Disk",
                                 .sample_rate = 48000,
                                 .channels = 2,
                                 .split_interval_mins = 1,
                                 .filename_pattern = "take"};
  record::RecorderOptions options;
  options.retry_interval = retry;
  auto handle = record::start_recording(std::move(receiver), config,
                                        std::make_shared<audio::AtomicGain>(), options);
  if (!handle) {
    print_line("start-failed " + handle.error());
    return 1;
  }

  const auto started = Clock::now();
  std::optional<std::string> last_seen;
  long long next_sample = 0;
  for (;;) {
    const auto elapsed = Clock::now() - started;
    if (elapsed >= run_for) break;
    if (elapsed < send_for) {
      std::vector<float> samples(kFrameSamples);
      for (float& sample : samples) {
        sample = static_cast<float>(next_sample++ % kSampleCycle) / kSampleCycle;
      }
      sender.send(
          audio::AudioFrame{std::make_shared<const std::vector<float>>(std::move(samples))});
    }
    if (auto slot = handle->last_error().lock(); slot && **slot != last_seen) {
      last_seen = **slot;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      print_line("error " + std::to_string(ms) + " " + last_seen.value_or("-"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto summary = std::move(*handle).stop();
  print_line(summary ? "summary " + summary->to_json() : "stop-failed " + summary.error());
  return 0;
}
