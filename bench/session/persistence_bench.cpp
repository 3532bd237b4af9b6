// Persistence costs: config.json load and save without the secret service round trip, and
// the JSON reader's and writer's throughput on a 1 MB station profile.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;

// A station profile whose schedule is padded out to about `bytes` of pretty text.
std::string station_document(std::size_t bytes) {
  // Each pass of the outer loop below appends 256 shows, then rewrites the whole station as pretty
  // text and checks its length, so the result reaches at least `bytes` and overshoots by less than
  // one batch of 256 shows.
  nlohmann::json station = {
      {"name", "Radio Beispiel \xE2\x80\x94 Nord"},
      {"slug", "radio-beispiel"},
      {"stream_url", "https://stream.example.test/live"},
      {"credentials", {{"host", "icecast.example.test"}, {"port", 8000}, {"mount", "/live"},
                       {"password", "source-password"}}},
      {"description", "Community radio with \"quotes\", tabs\tand line\nbreaks."},
      {"theme", {{"bg", "#101014"}, {"accent", "#ff7a1a"}, {"text", "#f4f4f5"},
                 {"logoUrl", "https://cdn.example.test/logo.png"}, {"logoSize", 1.25}}},
      {"logoUploadEnabled", true},
      {"timezone", "Europe/Berlin"},
      {"location", "Hamburg"},
  };
  nlohmann::json shows = nlohmann::json::array();
  std::string text;
  // The inner loop advances `i` as well, so the show numbers keep climbing across batches and each
  // show gets its own name, listener count and rating.
  for (int i = 0; text.size() < bytes; ++i) {
    for (int j = 0; j < 256; ++j, ++i) {
      shows.push_back({{"name", "Show number " + std::to_string(i) + " \xC3\xA9t\xC3\xA9"},
                       {"date", "2026-12-" + std::to_string(10 + i % 20)},
                       {"startTime", "08:00"},
                       {"endTime", "10:30"},
                       {"listeners", i * 7},
                       {"rating", 3.25 + (i % 7) * 0.125}});
    }
    station["schedule"] = {{"shows", shows}};
    text = brivex::json::write_pretty(station).value();
  }
  return text;
}

const std::string& megabyte_station() {
  // Built on the first call and kept for the process. Every reader and writer benchmark calls this
  // before its timed loop, so generating the megabyte of text never counts towards any result.
  static const std::string text = station_document(1 << 20);
  return text;
}

void BM_ReadStationValue(benchmark::State& state) {
  const std::string& text = megabyte_station();
  for (auto _ : state) {
    auto value = brivex::json::parse(text, brivex::json::Origin::file);
    benchmark::DoNotOptimize(value);
  }
  // Throughput is the input text's length times the iterations, so the three readers can be
  // compared per byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStationValue)->Unit(benchmark::kMillisecond);

void BM_ReadStationNodeTree(benchmark::State& state) {
  const std::string& text = megabyte_station();
  for (auto _ : state) {
    auto node = brivex::json::parse_node(text, brivex::json::Origin::file);
    benchmark::DoNotOptimize(node);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStationNodeTree)->Unit(benchmark::kMillisecond);

// nlohmann's own parser on the same text, for scale.
void BM_ReadStationNlohmannParser(benchmark::State& state) {
  const std::string& text = megabyte_station();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStationNlohmannParser)->Unit(benchmark::kMillisecond);

void BM_WriteStationPretty(benchmark::State& state) {
  const std::string& text = megabyte_station();
  // Parsed once outside the loop; `.value()` on a failed parse would stop the benchmark before any
  // timing. Bytes below are counted against the input text, not the output that is written.
  const auto value = brivex::json::parse(text, brivex::json::Origin::file).value();
  for (auto _ : state) {
    auto written = brivex::json::write_pretty(value);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteStationPretty)->Unit(benchmark::kMillisecond);

// A private configuration home with a config.json that holds its password, so the load never
// asks the secret service.
class ConfigHome {
 public:
  // mkdtemp fills in the XXXXXX in `pattern` in place. setenv with overwrite 1 replaces any
  // XDG_CONFIG_HOME the process had, and each benchmark builds this object before it asks session
  // for a path.
  ConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivex-bench.XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~ConfigHome() { std::filesystem::remove_all(root_); }

 private:
  std::filesystem::path root_;
};

session::SessionConfig sample_config() {
  session::SessionConfig config;
  config.device_id = "hw:CARD=USB,DEV=0";
  config.recording_folder = "/home/presenter/Music/brivex-recordings";
  config.station_name = "Radio Beispiel";
  config.channel_l = 0;
  config.channel_r = 1;
  // Positional fields, the same order as the stream settings used elsewhere: host, port, mount,
  // password, name and bitrate.
  config.icecast = {"icecast.example.test", 8000, "/live", "source-password", "Radio Beispiel", 128};
  return config;
}

void BM_LoadSession(benchmark::State& state) {
  ConfigHome home;
  // The file is written once before timing, so each iteration measures only load_session reading
  // and decoding it.
  const auto path = session::config_path().value();
  const auto text = brivex::json::write_pretty(session::session_config_json(sample_config()));
  // A failed write skips the benchmark rather than timing loads of a file that is missing.
  if (!session::write_private(path, text.value())) state.SkipWithError("cannot write config");
  for (auto _ : state) {
    auto loaded = session::load_session();
    if (!loaded) state.SkipWithError(loaded.error().c_str());
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadSession)->Unit(benchmark::kMicrosecond);

// save_session's own work: path lookup, pretty text and the private write (fsync included);
// the secret placement in front of it is the keyring's round trip and is left out.
void BM_SaveSessionFile(benchmark::State& state) {
  ConfigHome home;
  const auto config = sample_config();
  for (auto _ : state) {
    // Path lookup, text building and the write are all inside the loop, mirroring save_session
    // without its keyring step.
    auto path = session::config_path();
    auto text = brivex::json::write_pretty(session::session_config_json(config));
    auto written = session::write_private(path.value(), text.value());
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_SaveSessionFile)->Unit(benchmark::kMicrosecond);

void BM_SessionText(benchmark::State& state) {
  const auto config = sample_config();
  for (auto _ : state) {
    // Only the conversion to JSON and the pretty printing, with no file access, which separates
    // the text cost from the write cost in BM_SaveSessionFile.
    auto text = brivex::json::write_pretty(session::session_config_json(config));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SessionText)->Unit(benchmark::kMicrosecond);

// The whole save_session with no session bus at all: what the fallback to the file costs.
void BM_SaveSessionWithoutSecretService(benchmark::State& state) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  // The bus address and DISPLAY are removed before the home is set up and stay unset for the rest
  // of the process, so save_session finds no session bus to reach.
  ConfigHome home;
  const auto config = sample_config();
  for (auto _ : state) {
    auto saved = session::save_session(config);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
}
BENCHMARK(BM_SaveSessionWithoutSecretService)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();
