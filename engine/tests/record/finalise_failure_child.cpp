// Runs one recording under a lowered file-size limit that only the final flush of the first file
// crosses: its samples stay in the writer's buffer until the file is closed. Usage:
//   record_finalise_failure_child <folder> <size-limit-bytes> <stop|split|close>
// stop: the recording is stopped. split: the file is split, a short second file follows, then
// the recording is stopped. close: the broadcast closes (the capture ends) and the recorder
// finishes by itself before it is stopped.
// Prints "health <text>" (or "health -") as soon as the health shows the failure (or after 3 s),
// "last_error <text>" from the same moment, and "summary <json>" or "stop-failed <text>".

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
using namespace std::chrono_literals;

constexpr int kSampleCycle = 65536;

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

audio::AudioFrame ramp_frame(int first, int count) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    samples[static_cast<std::size_t>(i)] =
        static_cast<float>((first + i) % kSampleCycle) / kSampleCycle;
  }
  return audio::AudioFrame{std::make_shared<const std::vector<float>>(std::move(samples))};
}

// The health as the console sees it, once it shows something or the wait is over.
void print_health(const record::RecordingHandle& handle) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  auto health = handle.health_error();
  while (!health && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    health = handle.health_error();
  }
  print_line("health " + health.value_or("-"));
  auto slot = handle.last_error().lock();
  print_line("last_error " + (slot ? (**slot).value_or("-") : std::string("poisoned")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: record_finalise_failure_child folder limit stop|split|close\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const rlim_t limit = std::strtoull(argv[2], nullptr, 10);
  const std::string ending = argv[3];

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
  std::optional<audio::BroadcastSender> live_sender(std::move(sender));
  record::RecordingConfig config{.folder = folder,
                                 .station_name = "Full Disk",
                                 .sample_rate = 48000,
                                 .channels = 2,
                                 .split_interval_mins = 0,
                                 .filename_pattern = "take"};
  auto handle =
      record::start_recording(std::move(receiver), config, std::make_shared<audio::AtomicGain>());
  if (!handle) {
    print_line("start-failed " + handle.error());
    return 1;
  }
  // 1000 samples, 4000 bytes: less than the writer's buffer, so nothing is written before the
  // file is closed.
  live_sender->send(ramp_frame(0, 1000));
  std::this_thread::sleep_for(300ms);

  if (ending == "split") {
    handle->split_flag().store(true);
    print_health(*handle);
    live_sender->send(ramp_frame(1000, 100));
    std::this_thread::sleep_for(300ms);
  } else if (ending == "close") {
    live_sender.reset();
    print_health(*handle);
  }
  auto summary = std::move(*handle).stop();
  print_line(summary ? "summary " + summary->to_json() : "stop-failed " + summary.error());
  return 0;
}
