// The whole live pipeline in real time: brivex-invoke runs capture (a pipe-paced test PCM of
// music-like audio, 48 kHz stereo), both meters, the recorder and the streamer to a local
// icecast2 for the given seconds (default 60). In the same run a floor thread wakes every 10 ms
// and encodes 480 frames at q0 / 128 kbit/s through LAME's float API, the least any real-time
// MP3 streamer must spend. Prints the harness's CPU time (user+sys), the floor's, their ratio
// and the harness's CPU by thread.

#include <lame/lame.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alsa_test_pcm.hpp"
#include "icecast_server.hpp"
#include "invoke_client.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kLoopSeconds = 10;
constexpr std::size_t kFloorFrames = 480;
constexpr auto kFloorPeriod = 10ms;

// Pink noise (Paul Kellet's filter over white noise) under three slow-moving tones, a little
// different on each side, so the encoder works as it would on programme material.
std::vector<float> music_like() {
  std::vector<float> samples(kRate * kLoopSeconds * 2);
  std::mt19937 random(42);
  std::uniform_real_distribution<float> white(-1.0F, 1.0F);
  float b[2][7] = {};
  for (std::size_t i = 0; i < samples.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < 2; ++c) {
      const float w = white(random);
      auto& f = b[c];
      f[0] = 0.99886F * f[0] + w * 0.0555179F;
      f[1] = 0.99332F * f[1] + w * 0.0750759F;
      f[2] = 0.96900F * f[2] + w * 0.1538520F;
      f[3] = 0.86650F * f[3] + w * 0.3104856F;
      f[4] = 0.55000F * f[4] + w * 0.5329522F;
      f[5] = -0.7616F * f[5] - w * 0.0168980F;
      const float pink = (f[0] + f[1] + f[2] + f[3] + f[4] + f[5] + f[6] + w * 0.5362F) * 0.05F;
      f[6] = w * 0.115926F;
      double tones = 0;
      for (const double base : {110.0, 220.0 * (1 + c * 0.01), 329.63}) {
        tones += 0.12 * std::sin(2 * std::numbers::pi * base * t) *
                 (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.25 * t + base));
      }
      samples[i * 2 + c] = pink + static_cast<float>(tones);
    }
  }
  return samples;
}

// utime + stime from a stat file of /proc.
double cpu_seconds_in(const std::filesystem::path& stat_path) {
  std::ifstream stat(stat_path);
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    if (index == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double cpu_seconds_of(pid_t pid) {
  return cpu_seconds_in("/proc/" + std::to_string(pid) + "/stat");
}

std::string thread_name(const std::filesystem::path& task) {
  std::ifstream comm(task / "comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// CPU seconds per thread of `pid`, keyed by thread id.
std::map<std::string, double> thread_cpu_of(pid_t pid) {
  std::map<std::string, double> threads;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    threads[task.path().filename().string() + " " + thread_name(task.path())] =
        cpu_seconds_in(task.path() / "stat");
  }
  return threads;
}

double thread_cpu_now() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Encodes the audio in real time, 10 ms at a time, until `stop`; returns its CPU seconds.
double run_floor(const std::vector<float>& audio, const std::atomic<bool>& stop) {
  lame_global_flags* lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_num_channels(lame, 2);
  lame_set_brate(lame, 128);
  lame_set_quality(lame, 0);
  if (lame_init_params(lame) < 0) return -1;
  std::vector<unsigned char> mp3(kFloorFrames * 5 / 4 + 7200);
  const double started = thread_cpu_now();
  std::size_t at = 0;
  auto next = std::chrono::steady_clock::now();
  while (!stop) {
    const float* block = audio.data() + at * 2;
    const int bytes = lame_encode_buffer_interleaved_ieee_float(
        lame, block, kFloorFrames, mp3.data(), static_cast<int>(mp3.size()));
    if (bytes < 0) break;
    at = (at + kFloorFrames) % (audio.size() / 2 - kFloorFrames);
    next += kFloorPeriod;
    std::this_thread::sleep_until(next);
  }
  const double spent = thread_cpu_now() - started;
  lame_close(lame);
  return spent;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const auto audio = music_like();
  brivex_test::AlsaTestPcms pcms(
      {{.name = "bench_music", .data = brivex_test::to_f32_bytes(audio), .real_time = true}});
  auto server = brivex_test::IcecastServer::start({.source_password = "bench"});
  if (!server) {
    std::cerr << "icecast2: " << server.error() << "\n";
    return 1;
  }
  brivex_test::InvokeClient harness;
  const nlohmann::json stream = {{"host", "127.0.0.1"},  {"port", server->port()},
                                 {"mount", "/live"},     {"password", "bench"},
                                 {"name", "Bench"},      {"bitrate", 128},
                                 {"sample_rate", 48000}, {"channels", 2}};
  const nlohmann::json recording = {{"folder", (pcms.dir() / "recordings").string()},
                                    {"station_name", "Bench"},
                                    {"sample_rate", 48000},
                                    {"channels", 2},
                                    {"split_interval_mins", 0}};
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"start_audio_capture", {{"deviceId", "bench_music"}}},
           {"start_stream_cmd", {{"config", stream}}},
           {"start_recording_cmd", {{"config", recording}}}}) {
    const auto answer = harness.call(command, args);
    if (!answer.ok) {
      std::cerr << command << ": " << answer.error << "\n";
      return 1;
    }
  }
  if (!server->wait_for_source("/live", 5s)) {
    std::cerr << "the stream never reached icecast2\n" << server->log_text();
    return 1;
  }
  // Let start-up settle, then measure a steady window against the floor running beside it.
  std::this_thread::sleep_for(1s);
  std::atomic<bool> stop_floor{false};
  double floor_cpu = 0;
  const double harness_before = cpu_seconds_of(harness.pid());
  const auto threads_before = thread_cpu_of(harness.pid());
  std::thread floor([&] { floor_cpu = run_floor(audio, stop_floor); });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double harness_cpu = cpu_seconds_of(harness.pid()) - harness_before;
  const auto threads_after = thread_cpu_of(harness.pid());
  stop_floor = true;
  floor.join();
  const auto status = harness.call("get_stream_status");
  const auto levels = harness.call("get_stream_levels");
  harness.finish();

  std::printf("window: %d s, stream status %s\n", seconds, status.text().c_str());
  std::printf("stream levels: %s\n", levels.text().c_str());
  std::printf("harness CPU (user+sys): %.3f s = %.2f %% of one core\n", harness_cpu,
              100.0 * harness_cpu / seconds);
  std::printf("LAME floor CPU:         %.3f s = %.2f %% of one core\n", floor_cpu,
              100.0 * floor_cpu / seconds);
  std::printf("ratio harness / floor:  %.2fx\n", harness_cpu / floor_cpu);
  std::printf("harness threads (CPU s in the window):\n");
  for (const auto& [tid, after] : threads_after) {
    const auto before = threads_before.find(tid);
    std::printf("  %s: %.3f\n", tid.c_str(),
                after - (before == threads_before.end() ? 0 : before->second));
  }
  return 0;
}
