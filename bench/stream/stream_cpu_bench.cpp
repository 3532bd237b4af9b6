// CPU cost of streaming against LAME alone, on the same music-like audio in one run:
//   floor    LAME at q0 / 128 kbps fed the audio in capture-sized blocks, nothing else;
//   stream   our streamer fed the same blocks through the broadcast in batches it encodes flat
//            out (never more than the broadcast holds), sending to a local icecast2;
// plus the per-frame cost of the gain path and the allocations the stream thread makes per
// frame. Usage: bench_stream_cpu [seconds of audio, default 60]

#include <dirent.h>
#include <fcntl.h>
#include <lame/lame.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.hpp"
#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/stream/encoder_input.hpp"
#include "brivex_core/stream/icecast.hpp"
#include "icecast_server.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_core::audio::AudioFrame;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 480;  // 10 ms, a typical capture block
constexpr std::size_t kBatchFrames = 256;

double thread_cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The kernel's CPU clock of any thread of this process, by its id.
clockid_t cpu_clock_of_tid(pid_t tid) {
  return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3U) | 6U);
}

// Idle: less than 2 % of a core used over a few milliseconds (it wakes every 5 ms to look).
void wait_until_idle(clockid_t clock) {
  while (true) {
    const double before = thread_cpu_seconds(clock);
    std::this_thread::sleep_for(10ms);
    if (thread_cpu_seconds(clock) - before < 200e-6) return;
  }
}

std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(dir);
  return ids;
}

// Deterministic "music": chords of harmonic notes with attack/decay, a bass line, noisy
// percussion and some stereo spread, peaking around -6 dBFS.
std::vector<float> music_like(std::size_t seconds) {
  const std::size_t frames = seconds * kRate;
  std::vector<float> out(frames * 2);
  const double chords[4][3] = {
      {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
  std::uint32_t noise = 12345;
  double hat = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto beat = static_cast<std::size_t>(t * 4.0);  // 240 bpm sixteenths... of a sort
    const double in_beat = t * 4.0 - static_cast<double>(beat);
    const double envelope = std::exp(-3.0 * in_beat) * std::min(1.0, in_beat * 200.0);
    const auto& chord = chords[(beat / 8) % 4];
    double left = 0;
    double right = 0;
    for (int n = 0; n < 3; ++n) {
      double note = 0;
      for (int h = 1; h <= 5; ++h) {
        note += std::sin(2.0 * std::numbers::pi * chord[n] * h * t) / (h * h);
      }
      left += note * (n == 0 ? 0.8 : 0.5);
      right += note * (n == 2 ? 0.8 : 0.5);
    }
    const double bass = std::sin(2.0 * std::numbers::pi * chord[0] / 4.0 * t) * 0.6;
    noise = noise * 1664525U + 1013904223U;
    const double white = static_cast<double>(noise >> 8U) / 8388608.0 - 1.0;
    hat = 0.6 * hat + 0.4 * white;  // a little colour
    const double hat_env = beat % 2 == 1 ? std::exp(-20.0 * in_beat) : 0.0;
    out[2 * i] = static_cast<float>(0.12 * envelope * left + 0.2 * bass + 0.15 * hat_env * hat);
    out[2 * i + 1] =
        static_cast<float>(0.12 * envelope * right + 0.2 * bass + 0.15 * hat_env * (white - hat));
  }
  return out;
}

double lame_floor(const std::vector<float>& audio) {
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_num_channels(lame, 2);
  lame_set_brate(lame, 128);
  lame_set_quality(lame, 0);
  lame_init_params(lame);
  std::vector<unsigned char> out(kBlockFrames * 2 * 2 + 7200);
  std::size_t bytes = 0;
  const double start = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  for (std::size_t at = 0; at + kBlockFrames * 2 <= audio.size(); at += kBlockFrames * 2) {
    const int rc = lame_encode_buffer_interleaved_ieee_float(
        lame, audio.data() + at, kBlockFrames, out.data(), static_cast<int>(out.size()));
    bytes += static_cast<std::size_t>(std::max(rc, 0));
  }
  bytes += static_cast<std::size_t>(
      std::max(lame_encode_flush_nogap(lame, out.data(), static_cast<int>(out.size())), 0));
  const double cpu = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
  lame_close(lame);
  if (bytes == 0) std::printf("LAME produced nothing\n");
  return cpu;
}

struct StreamRun {
  double cpu = 0;
  double allocations_per_frame = 0;
  bool clean = false;
};

StreamRun stream_through_icecast(const std::vector<AudioFrame>& frames, float gain_linear,
                                 const brivex_test::IcecastServer& server) {
  auto [sender, receiver] = brivex_core::audio::make_broadcast();
  auto gain = std::make_shared<brivex_core::audio::AtomicGain>(gain_linear);
  brivex_core::stream::StreamConfig config;
  config.host = "127.0.0.1";
  config.port = server.port();
  config.mount = "/bench";
  config.password = server.source_password();
  config.name = "bench";
  config.bitrate = 128;
  config.sample_rate = kRate;
  config.channels = 2;

  const auto before = thread_ids();
  auto handle = brivex_core::stream::start_stream(std::move(receiver), config, gain);
  pid_t stream_tid = 0;
  for (const pid_t tid : thread_ids()) {
    if (!before.contains(tid)) stream_tid = tid;
  }
  while (handle.status() != brivex_core::stream::StreamState::Connected) {
    std::this_thread::sleep_for(1ms);
  }
  const clockid_t stream_clock = cpu_clock_of_tid(stream_tid);

  const double cpu_start = thread_cpu_seconds(stream_clock);
  const std::uint64_t allocations_start = brivex_bench::allocation_count();
  // Batches well inside the broadcast's 512 frames; the next batch goes once the stream thread
  // has gone idle, so it encodes flat out and never loses a frame.
  for (std::size_t at = 0; at < frames.size(); at += kBatchFrames) {
    const std::size_t end = std::min(frames.size(), at + kBatchFrames);
    for (std::size_t i = at; i < end; ++i) sender.send(frames[i]);
    wait_until_idle(stream_clock);
  }
  StreamRun run;
  run.cpu = thread_cpu_seconds(stream_clock) - cpu_start;
  // The feeder and main thread allocate nothing in the loop; the count is the stream thread's.
  run.allocations_per_frame =
      static_cast<double>(brivex_bench::allocation_count() - allocations_start) /
      static_cast<double>(frames.size());
  run.clean = handle.status() == brivex_core::stream::StreamState::Connected;
  (void)std::move(handle).stop();
  return run;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double gain_path_ns_per_frame(const std::vector<AudioFrame>& frames) {
  brivex_core::stream::EncoderInput input;
  volatile float sink = 0;
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (const AudioFrame& frame : frames) {
      const auto prepared = input.prepare({frame.data(), frame.size()}, 0.5F);
      sink = sink + prepared[0];
    }
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / (kRounds * static_cast<double>(frames.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t seconds = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 60;
  std::printf("%zu s of 48 kHz stereo music-like audio in %zu-frame blocks\n", seconds,
              kBlockFrames);
  const std::vector<float> audio = music_like(seconds);
  std::vector<AudioFrame> frames;
  for (std::size_t at = 0; at + kBlockFrames * 2 <= audio.size(); at += kBlockFrames * 2) {
    frames.push_back({std::make_shared<const std::vector<float>>(
        audio.begin() + static_cast<std::ptrdiff_t>(at),
        audio.begin() + static_cast<std::ptrdiff_t>(at + kBlockFrames * 2))});
  }

  auto server = brivex_test::IcecastServer::start({.source_password = "bench"});
  if (!server) {
    std::fprintf(stderr, "icecast2: %s\n", server.error().c_str());
    return 1;
  }
  // The streamer's diagnostics would drown the report; keep them aside and count lags.
  char log_path[] = "/tmp/brivex-bench-stderr-XXXXXX";
  const int log_fd = mkstemp(log_path);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(log_fd, STDERR_FILENO);

  // One core for everything of ours (icecast2 was started before), so floor and stream meet
  // the same clock speed and caches; the best of a few rounds filters out other load.
  cpu_set_t one_core;
  CPU_ZERO(&one_core);
  CPU_SET(sched_getcpu(), &one_core);
  sched_setaffinity(0, sizeof one_core, &one_core);
  constexpr int kRounds = 5;
  double floor = 1e9;
  StreamRun unity{.cpu = 1e9};
  StreamRun gained{.cpu = 1e9};
  bool all_connected = true;
  std::vector<double> unity_ratios;
  std::vector<double> gain_ratios;
  for (int round = 1; round <= kRounds; ++round) {
    const double f = lame_floor(audio);
    const StreamRun u = stream_through_icecast(frames, 1.0F, *server);
    const StreamRun g = stream_through_icecast(frames, 0.5F, *server);
    std::printf(
        "round %d: floor %.3f s, stream %.3f s at unity (%.2f allocations/frame), "
        "%.3f s at -6 dB (%.2f allocations/frame)\n",
        round, f, u.cpu, u.allocations_per_frame, g.cpu, g.allocations_per_frame);
    unity_ratios.push_back(u.cpu / f);
    gain_ratios.push_back(g.cpu / f);
    floor = std::min(floor, f);
    if (u.cpu < unity.cpu) unity = u;
    if (g.cpu < gained.cpu) gained = g;
    all_connected = all_connected && u.clean && g.clean;
  }

  dup2(saved_stderr, STDERR_FILENO);
  char buffer[65536];
  const ssize_t log_size = pread(log_fd, buffer, sizeof buffer - 1, 0);
  buffer[std::max<ssize_t>(log_size, 0)] = '\0';
  const bool lagged = std::string(buffer).find("lagged") != std::string::npos;
  const bool write_failed = std::string(buffer).find("write failed") != std::string::npos;
  close(log_fd);
  unlink(log_path);

  std::printf("\nbest of %d rounds\nfloor: %.3f s CPU = %.1fx real time\n", kRounds, floor,
              static_cast<double>(seconds) / floor);
  std::printf("ratio stream/floor, best against best: %.3f at unity gain, %.3f with gain\n",
              unity.cpu / floor, gained.cpu / floor);
  std::printf("ratio stream/floor, median of the rounds: %.3f at unity gain, %.3f with gain\n",
              median(unity_ratios), median(gain_ratios));
  std::printf(
      "gain path: %.0f ns per %zu-frame block (prepare alone), %.1f us per block "
      "difference in the stream thread\n",
      gain_path_ns_per_frame(frames), kBlockFrames,
      (gained.cpu - unity.cpu) * 1e6 / static_cast<double>(frames.size()));
  std::printf("stream stayed connected: %s; lagged: %s; write failed: %s\n",
              all_connected ? "yes" : "no", lagged ? "yes" : "no", write_failed ? "yes" : "no");
  return all_connected && !lagged && !write_failed ? 0 : 1;
}
