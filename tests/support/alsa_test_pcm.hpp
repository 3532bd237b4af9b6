#pragma once

// Real ALSA capture devices for tests, on a machine without a sound card.
//
// AlsaTestPcms writes an asoundrc into a private temporary XDG_CONFIG_HOME
// (<dir>/alsa/asoundrc) that defines file-backed capture PCMs, and points XDG_CONFIG_HOME at
// it. ALSA reads its configuration once per process, so build it before the first ALSA call of
// the test process and keep it for the whole run, e.g. from a GoogleTest environment:
//
//   class Pcms : public ::testing::Environment {
//     void SetUp() override {
//       pcms = std::make_unique<brivex_test::AlsaTestPcms>(std::vector<brivex_test::TestPcm>{
//           {.name = "test_sine", .data = brivex_test::to_f32_bytes(brivex_test::sine(48000, 2)),
//            .real_time = true}});
//     }
//     void TearDown() override { pcms.reset(); }
//   };
//   const auto* const kPcms = ::testing::AddGlobalTestEnvironment(new Pcms);
//
// Each PCM reads raw interleaved samples from its own file:
// - Wrapper::Plug: a `plug` PCM, so the program may open it with any format, channel count and
//   rate; `data` is in `data_format` ("FLOAT_LE", "S16_LE", ...) with `channels` channels.
// - Wrapper::FixedChannels: the device offers exactly `channels` channels and any format; the
//   program reads the raw bytes in whatever format it opens with (the engine's default is
//   32-bit float, so give FLOAT_LE data).
// A plain file is read as fast as the program asks, and past its end the last block repeats.
// With real_time the file is a named pipe that a feeder thread writes at the real rate in
// 100 ms writes, looping over `data`. Every open of such a PCM (device probes too) waits for the
// feeder, which serves one reader after another, so list such PCMs only while this object
// lives. The object ignores SIGPIPE for the process (a reader going away must not kill it).

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brivex_test {

// Interleaved sine: channel c runs at frequency * (c + 1), amplitude `amplitude`.
inline std::vector<float> sine(std::size_t frames, std::size_t channels, float frequency = 440.0F,
                               float amplitude = 0.5F, std::uint32_t rate = 48000) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(c + 1) *
                           static_cast<double>(i) / rate;
      samples[i * channels + c] = amplitude * static_cast<float>(std::sin(phase));
    }
  }
  return samples;
}

inline std::vector<float> silence(std::size_t frames, std::size_t channels) {
  return std::vector<float>(frames * channels, 0.0F);
}

// Every sample of channel c holds channel_level(c), so a test can tell channels apart.
inline float channel_level(std::size_t channel) {
  return 0.1F * static_cast<float>(channel + 1);
}

inline std::vector<float> channel_pattern(std::size_t frames, std::size_t channels) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = channel_level(i % channels);
  return samples;
}

inline std::vector<unsigned char> to_f32_bytes(const std::vector<float>& samples) {
  std::vector<unsigned char> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Rounded to the nearest step of 1/32767 and clamped to the 16-bit range.
inline std::vector<unsigned char> to_s16_bytes(const std::vector<float>& samples) {
  std::vector<unsigned char> bytes(samples.size() * sizeof(std::int16_t));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float scaled = std::round(samples[i] * 32767.0F);
    const auto value = static_cast<std::int16_t>(std::fmax(-32768.0F, std::fmin(32767.0F, scaled)));
    std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
  }
  return bytes;
}

struct TestPcm {
  enum class Wrapper { Plug, FixedChannels };

  std::string name;  // the ALSA PCM name, as the device listing will report it
  std::vector<unsigned char> data;
  std::string data_format = "FLOAT_LE";
  unsigned channels = 2;
  unsigned rate = 48000;
  Wrapper wrapper = Wrapper::Plug;
  bool real_time = false;
  std::string description = "briVex test input";
};

class AlsaTestPcms {
 public:
  explicit AlsaTestPcms(std::vector<TestPcm> pcms) : pcms_(std::move(pcms)) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "brivex-alsa-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "alsa");
    std::string config;
    for (std::size_t i = 0; i < pcms_.size(); ++i) {
      const TestPcm& pcm = pcms_[i];
      const auto source = dir_ / (pcm.name + ".raw");
      if (pcm.real_time) {
        if (::mkfifo(source.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        const std::size_t frame_bytes = bytes_per_frame(pcm);
        feeders_.push_back(std::make_unique<Feeder>(source, pcm.data, frame_bytes * pcm.rate / 10));
      } else {
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(pcm.data.data()),
                   static_cast<std::streamsize>(pcm.data.size()));
      }
      config += pcm_config(pcm, source);
    }
    std::ofstream(dir_ / "alsa" / "asoundrc") << config;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }

  AlsaTestPcms(const AlsaTestPcms&) = delete;
  AlsaTestPcms& operator=(const AlsaTestPcms&) = delete;

  ~AlsaTestPcms() {
    feeders_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  // Writes one 100 ms chunk per 100 ms to whoever has the pipe open, one reader after another.
  class Feeder {
   public:
    Feeder(std::filesystem::path path, std::vector<unsigned char> data, std::size_t chunk_bytes)
        : path_(std::move(path)), data_(std::move(data)), chunk_(chunk_bytes) {
      if (data_.empty() || chunk_ == 0) throw std::runtime_error("a real-time PCM needs data");
      thread_ = std::thread([this] { run(); });
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    ~Feeder() {
      stop_ = true;
      thread_.join();
    }

   private:
    static constexpr auto kChunkPeriod = std::chrono::milliseconds(100);
    static constexpr auto kReaderPoll = std::chrono::milliseconds(1);
    static constexpr int kPipeBytes = 1 << 20;

    void run() {
      while (!stop_) {
        // Non-blocking open fails with ENXIO until a reader has the pipe open.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          std::this_thread::sleep_for(kReaderPoll);
          continue;
        }
        ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
        serve(fd);
        ::close(fd);
      }
    }

    // Feeds one reader until it goes away or the feeder stops.
    void serve(int fd) {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        if (!write_chunk(fd)) return;
        next += kChunkPeriod;
        // Sleep until the next chunk is due, but let go of the pipe the moment its reader
        // does (POLLERR on the write end): a pipe nobody holds is emptied, so the next reader
        // starts on a whole chunk instead of whatever the previous one left half-read.
        while (!stop_) {
          const auto now = std::chrono::steady_clock::now();
          if (now >= next) break;
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
          pollfd watch{.fd = fd, .events = 0, .revents = 0};
          const int ready =
              ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(wait.count() + 1, 10)));
          if (ready > 0 && (watch.revents & (POLLERR | POLLHUP)) != 0) return;
        }
      }
    }

    bool write_chunk(int fd) {
      std::size_t left = chunk_;
      while (left > 0 && !stop_) {
        const std::size_t run = std::min(left, data_.size() - position_);
        const ssize_t written = ::write(fd, data_.data() + position_, run);
        if (written < 0) {
          if (errno == EAGAIN) {
            pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
            ::poll(&waiting, 1, 10);
            continue;
          }
          return false;  // EPIPE: the reader went away
        }
        position_ = (position_ + static_cast<std::size_t>(written)) % data_.size();
        left -= static_cast<std::size_t>(written);
      }
      return true;
    }

    std::filesystem::path path_;
    std::vector<unsigned char> data_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  static std::size_t bytes_per_frame(const TestPcm& pcm) {
    const std::string& f = pcm.data_format;
    std::size_t bytes = 4;
    if (f.starts_with("S16") || f.starts_with("U16")) bytes = 2;
    if (f == "S8" || f == "U8") bytes = 1;
    if (f.starts_with("FLOAT64")) bytes = 8;
    return bytes * pcm.channels;
  }

  static std::string pcm_config(const TestPcm& pcm, const std::filesystem::path& source) {
    const std::string hint = " hint { show on description \"" + pcm.description + "\" }";
    const std::string channels = std::to_string(pcm.channels);
    auto file_over = [&](const std::string& slave) {
      return "{ type file slave.pcm " + slave + " file \"/dev/null\" infile \"" + source.string() +
             "\" format \"raw\"";
    };
    if (pcm.wrapper == TestPcm::Wrapper::Plug) {
      return "pcm." + pcm.name + " { type plug slave { pcm " + file_over("\"null\"") +
             " } format " + pcm.data_format + " channels " + channels + " rate " +
             std::to_string(pcm.rate) + " }" + hint + " }\n";
    }
    // The file plugin reads its infile only in plain reads, so the channel constraint sits
    // underneath it: a `multi` over the null device offers exactly `channels` channels.
    std::string bindings;
    for (unsigned c = 0; c < pcm.channels; ++c) {
      bindings +=
          " bindings." + std::to_string(c) + " { slave a channel " + std::to_string(c) + " }";
    }
    const std::string fixed =
        "{ type multi slaves.a { pcm \"null\" channels " + channels + " }" + bindings + " }";
    return "pcm." + pcm.name + " " + file_over(fixed) + hint + " }\n";
  }

  std::vector<TestPcm> pcms_;
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<Feeder>> feeders_;
};

}  // namespace brivex_test
