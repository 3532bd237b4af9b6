// Cost of the capture path per device block, of the broadcast fan-out and of one meter frame,
// with the allocations each makes (counter "allocs" = allocations per iteration).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_counter.hpp"
#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/level_meter.hpp"
#include "capture_internal.hpp"

namespace brivex_core::audio {
namespace {

constexpr std::size_t kBlockFrames = 480;  // 10 ms at 48 kHz

// Divides the allocations counted since before by the iteration count, so a path that never
// allocates inside its loop reports 0.
void report_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(brivex_bench::allocation_count() - before) /
                         static_cast<double>(state.iterations()));
}

template <typename Sample>
std::vector<Sample> stereo_block(Sample (*from_float)(float)) {
  // Interleaved stereo: 480 frames give 960 samples, filled with a half-amplitude sine.
  std::vector<Sample> block(kBlockFrames * 2);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = from_float(0.5F * std::sin(static_cast<float>(i) * 0.01F));
  }
  return block;
}

template <typename Sample>
void capture_callback(benchmark::State& state, alsa::SampleFormat format,
                      Sample (*from_float)(float)) {
  const auto block = stereo_block(from_float);
  auto [sender, receiver] = make_broadcast();
  // Flag already set, as in a running capture after its first sound.
  CaptureSink sink(sender, std::make_shared<std::atomic<bool>>(true), 2, 0, 1, false);
  // sample_count is block.size(), so it counts samples (960), not frames.
  const alsa::InputBlock input{
      .data = block.data(), .sample_count = block.size(), .format = format};
  // One block is processed before the baseline is taken, so allocations made on the first call are
  // left out of the count.
  sink.on_input_data(input);
  const std::size_t before = brivex_bench::allocation_count();
  for (auto _ : state) {
    sink.on_input_data(input);
    // Each frame is polled off the receiver in the same iteration it was sent, so the measured
    // work covers sending and receiving.
    benchmark::DoNotOptimize(receiver.poll());
  }
  report_allocations(state, before);
  // Items are frames, 480 per iteration, so the reported rate reads as frames per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockFrames));
}

void BM_CaptureCallbackS16(benchmark::State& state) {
  // Scales to the int16 range; the half-amplitude sine peaks at 16383.
  capture_callback<std::int16_t>(state, alsa::SampleFormat::I16,
                                 [](float x) { return static_cast<std::int16_t>(x * 32767.0F); });
}
BENCHMARK(BM_CaptureCallbackS16);

void BM_CaptureCallbackF32(benchmark::State& state) {
  capture_callback<float>(state, alsa::SampleFormat::F32, [](float x) { return x; });
}
BENCHMARK(BM_CaptureCallbackF32);

void BM_BroadcastSendFourReceivers(benchmark::State& state) {
  auto [sender, first] = make_broadcast();
  std::vector<BroadcastReceiver> receivers;
  receivers.push_back(std::move(first));
  // Three subscribers plus the first receiver make four receivers.
  for (int i = 0; i < 3; ++i) receivers.push_back(sender.subscribe());
  // The frame holds its samples behind a shared pointer and is built once, outside the timed loop.
  const AudioFrame frame{std::make_shared<const std::vector<float>>(kBlockFrames * 2, 0.25F)};
  const std::size_t before = brivex_bench::allocation_count();
  for (auto _ : state) {
    sender.send(frame);
    for (auto& receiver : receivers) benchmark::DoNotOptimize(receiver.poll());
  }
  report_allocations(state, before);
}
BENCHMARK(BM_BroadcastSendFourReceivers);

void BM_MeterFrame(benchmark::State& state) {
  std::vector<float> samples(kBlockFrames * 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5F * std::sin(static_cast<float>(i) * 0.01F);
  const AudioFrame frame{std::make_shared<const std::vector<float>>(std::move(samples))};
  SharedLevels levels(2);
  LevelMeterState meter(2);
  const std::size_t before = brivex_bench::allocation_count();
  for (auto _ : state) meter.process(frame, 0.8F, levels);
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockFrames));
}
BENCHMARK(BM_MeterFrame);

void BM_LevelsReadAsJson(benchmark::State& state) {
  SharedLevels levels(2);
  LevelMeterState meter(2);
  // One frame at a constant 0.3 fills the levels first, so the loop times only reading them and
  // encoding JSON.
  meter.process(AudioFrame{std::make_shared<const std::vector<float>>(kBlockFrames * 2, 0.3F)},
                1.0F, levels);
  for (auto _ : state) benchmark::DoNotOptimize(levels.read().to_json());
}
BENCHMARK(BM_LevelsReadAsJson);

}  // namespace
}  // namespace brivex_core::audio

BENCHMARK_MAIN();
