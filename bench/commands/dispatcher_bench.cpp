// Cost of the polled commands through the dispatcher (counter "allocs" = allocations per call,
// the answer text and the responder included), and round trips per second through brivex-invoke.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "allocation_counter.hpp"
#include "alsa_test_pcm.hpp"
#include "brivex_core/audio/level_meter.hpp"
#include "commands/dispatcher.hpp"
#include "commands/harness/thread_pools.hpp"
#include "invoke_client.hpp"

namespace brivex_studio_lib::commands {
namespace {

class NoPicker final : public FolderPicker {
 public:
  void choose_folder(std::string /*title*/, Answer answer) override { answer(std::nullopt); }
};

// A dispatcher whose stream meter is running on a broadcast of its own.
struct MeteredState {
  brivex_core::state::AppState state;
  std::shared_ptr<ThreadTaskPools> pools = std::make_shared<ThreadTaskPools>(1);
  CommandDispatcher dispatcher{state, pools, std::make_shared<NoPicker>()};
  std::pair<brivex_core::audio::BroadcastSender, brivex_core::audio::BroadcastReceiver> broadcast =
      brivex_core::audio::make_broadcast();

  MeteredState() {
    auto meter =
        brivex_core::audio::start_level_meter(broadcast.first.subscribe(), 2, state.stream_gain);
    **state.stream_meter.lock() = std::move(meter);
  }
  ~MeteredState() {
    if (auto meter = std::exchange(**state.stream_meter.lock(), std::nullopt)) {
      std::move(*meter).stop();
    }
  }
};

void run_polled_command(benchmark::State& bench, const char* command) {
  MeteredState metered;
  std::size_t answered_bytes = 0;
  const auto before = brivex_bench::allocation_count();
  for (auto _ : bench) {
    const bool known = metered.dispatcher.invoke_handler(
        command, CallArguments{}, [&answered_bytes](Answer answer) {
          answered_bytes += answer ? answer->size() : answer.error().size();
        });
    benchmark::DoNotOptimize(known);
  }
  bench.counters["allocs"] =
      benchmark::Counter(static_cast<double>(brivex_bench::allocation_count() - before) /
                         static_cast<double>(bench.iterations()));
  benchmark::DoNotOptimize(answered_bytes);
}

void BM_GetStreamLevels(benchmark::State& bench) {
  run_polled_command(bench, "get_stream_levels");
}
BENCHMARK(BM_GetStreamLevels);

void BM_GetStreamStatus(benchmark::State& bench) {
  run_polled_command(bench, "get_stream_status");
}
BENCHMARK(BM_GetStreamStatus);

void BM_GetCaptureHealth(benchmark::State& bench) {
  run_polled_command(bench, "get_capture_health");
}
BENCHMARK(BM_GetCaptureHealth);

// One request line, its answer line, then the next: the harness on a real-time test PCM with
// capture and both meters running.
void BM_HarnessLevelsRoundTrip(benchmark::State& bench) {
  brivex_test::AlsaTestPcms pcms({{.name = "bench_sine",
                                   .data = brivex_test::to_f32_bytes(brivex_test::sine(48000, 2)),
                                   .real_time = true}});
  brivex_test::InvokeClient harness;
  if (!harness.call("start_audio_capture", {{"deviceId", "bench_sine"}}).ok) {
    bench.SkipWithError("capture did not start");
    return;
  }
  for (auto _ : bench) {
    auto answer = harness.call("get_stream_levels");
    if (!answer.ok) {
      bench.SkipWithError(answer.error.c_str());
      break;
    }
  }
  bench.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
  harness.finish();
}
BENCHMARK(BM_HarnessLevelsRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace brivex_studio_lib::commands

BENCHMARK_MAIN();
