// Throughput of the recorder's write path for 48 kHz stereo float audio, as a multiple of real
// time, and the heap allocations it makes per sample (the target is none).
//
//   bench_record_writer [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.hpp"
#include "brivex_core/audio/gain.hpp"
#include "brivex_core/record/recorder.hpp"
#include "brivex_core/record/wav_writer.hpp"

namespace {

using brivex_core::audio::AtomicGain;
using brivex_core::record::WavWriter;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFrameSamples = 960;  // 10 ms of stereo at 48 kHz
constexpr double kRealTimeSamplesPerSecond = double{kRate} * kChannels;
// Keeps the page cache footprint small: a new file every 256 MiB.
constexpr std::uint64_t kBytesPerFile = 256ULL << 20;

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "brivex-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path_ = templ;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] std::string file(int index) const {
    return (path_ / ("bench-" + std::to_string(index) + ".wav")).string();
  }
  [[nodiscard]] std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::vector<float> test_frame() {
  std::vector<float> samples(kFrameSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(i % 200) / 100.0F - 1.0F;
  }
  return samples;
}

// The recorder's per-frame step: one gain load, the unity test, then the write.
void write_path(benchmark::State& state, float gain_value) {
  TempDir dir;
  const AtomicGain gain(gain_value);
  const std::vector<float> frame = test_frame();
  int file_index = 0;
  auto writer = WavWriter::create(dir.file(file_index), kChannels, kRate);
  if (!writer) state.SkipWithError(writer.error().c_str());
  std::uint64_t allocations_in_loop = 0;
  std::uint64_t samples = 0;
  for (auto _ : state) {
    if (writer->data_bytes() >= kBytesPerFile) {
      state.PauseTiming();
      (void)writer->finalise();
      std::filesystem::remove(writer->path());
      writer = WavWriter::create(dir.file(++file_index), kChannels, kRate);
      state.ResumeTiming();
    }
    const auto before = brivex_bench::allocation_count();
    const float g = gain.get();
    auto written = brivex_core::audio::is_unity_gain(g) ? writer->write_samples(frame)
                                                        : writer->write_samples_scaled(frame, g);
    allocations_in_loop += brivex_bench::allocation_count() - before;
    if (!written) state.SkipWithError(written.error().c_str());
    samples += frame.size();
  }
  (void)writer->finalise();
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(samples) / kRealTimeSamplesPerSecond, benchmark::Counter::kIsRate);
  state.counters["allocs_per_sample"] =
      static_cast<double>(allocations_in_loop) / static_cast<double>(samples);
}

void BM_WritePathUnityGain(benchmark::State& state) {
  write_path(state, 1.0F);
}
void BM_WritePathWithGain(benchmark::State& state) {
  write_path(state, 0.50119F);
}
BENCHMARK(BM_WritePathUnityGain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePathWithGain)->Unit(benchmark::kMicrosecond);

// The whole recorder: frames through a real broadcast into the recorder thread and onto disk.
// 500 frames (under the broadcast's 512) per burst, so nothing lags; the time includes starting
// the thread, opening and finalising the file.
void BM_RecorderThroughBroadcast(benchmark::State& state) {
  TempDir dir;
  constexpr int kFramesPerBurst = 500;
  const auto frame = std::make_shared<const std::vector<float>>(test_frame());
  auto gain = std::make_shared<AtomicGain>(static_cast<float>(state.range(0)) / 100.0F);
  std::uint64_t samples = 0;
  int burst = 0;
  for (auto _ : state) {
    auto [sender, receiver] = brivex_core::audio::make_broadcast();
    brivex_core::record::RecordingConfig config;
    config.folder = dir.str();
    config.station_name = "bench";
    config.sample_rate = kRate;
    config.channels = kChannels;
    config.filename_pattern = "burst" + std::to_string(burst++);
    auto handle = brivex_core::record::start_recording(std::move(receiver), config, gain);
    for (int i = 0; i < kFramesPerBurst; ++i) sender.send(brivex_core::audio::AudioFrame{frame});
    { auto closing = std::move(sender); }
    // The thread drains the queue and finalises on its own once the broadcast is closed.
    const std::string path = dir.str() + "/" + config.filename_pattern + ".wav";
    const auto expected = 68 + std::uint64_t{kFramesPerBurst} * kFrameSamples * 4;
    while (!std::filesystem::exists(path) || std::filesystem::file_size(path) < expected) {
      std::this_thread::yield();
    }
    auto summary = std::move(*handle).stop();
    if (!summary || summary->files.size() != 1 || summary->files[0].size_bytes != expected) {
      state.SkipWithError("recorder lost samples");
    }
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    samples += std::uint64_t{kFramesPerBurst} * kFrameSamples;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["x_real_time"] = benchmark::Counter(
      static_cast<double>(samples) / kRealTimeSamplesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecorderThroughBroadcast)
    ->Arg(100)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
