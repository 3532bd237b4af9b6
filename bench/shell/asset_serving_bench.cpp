#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "asset_request.hpp"
#include "embedded_asset_table.hpp"

namespace {

using brivex_studio_lib::shell::EmbeddedAssetTable;
using brivex_studio_lib::shell::embedded_asset_records;
using brivex_studio_lib::shell::resolve_asset;

// The three requests of a page load: "/", then the script and the style sheet it names.
std::vector<std::string> page_load_paths() {
  std::vector<std::string> paths{"/"};
  for (const auto& record : embedded_asset_records()) {
    if (record.key.ends_with(".js") || record.key.ends_with(".css")) {
      paths.emplace_back(record.key);
    }
  }
  return paths;
}

void add_sizes(benchmark::State& state) {
  double stored = 0;
  double served = 0;
  for (const auto& record : embedded_asset_records()) {
    stored += static_cast<double>(record.compressed.size());
    served += static_cast<double>(record.size);
  }
  state.counters["entries"] = static_cast<double>(embedded_asset_records().size());
  state.counters["stored_bytes"] = stored;
  state.counters["served_bytes"] = served;
}

// First load of a process: every entry is decompressed on its first request.
void BM_PageLoadCold(benchmark::State& state) {
  const auto paths = page_load_paths();
  for (auto _ : state) {
    const EmbeddedAssetTable table(embedded_asset_records());
    for (const auto& path : paths) benchmark::DoNotOptimize(resolve_asset(table, path));
  }
  add_sizes(state);
}
BENCHMARK(BM_PageLoadCold)->Unit(benchmark::kMicrosecond);

// A reload: the entries are already decompressed.
void BM_PageLoadWarm(benchmark::State& state) {
  const auto paths = page_load_paths();
  const EmbeddedAssetTable table(embedded_asset_records());
  for (const auto& path : paths) benchmark::DoNotOptimize(resolve_asset(table, path));
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(resolve_asset(table, path));
  }
}
BENCHMARK(BM_PageLoadWarm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
