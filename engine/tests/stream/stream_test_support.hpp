#pragma once

// Pieces shared by the streamer's tests: a config for a loopback port, a port that refuses
// connections (refusing_port.hpp), and a back-off sleeper that records each slice with the
// attempt it belongs to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "brivex_core/stream/icecast.hpp"
#include "refusing_port.hpp"

namespace brivex_test {

inline brivex_core::stream::StreamConfig loopback_config(std::uint16_t port) {
  brivex_core::stream::StreamConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.mount = "/live";
  config.password = "hackme";
  config.name = "Test Radio";
  config.bitrate = 128;
  config.sample_rate = 48000;
  config.channels = 2;
  return config;
}

// Records every back-off slice with the attempt number and state the stream thread had when it
// slept, and sleeps `real_sleep(slice, attempt)` for real.
class BackoffRecorder : public std::enable_shared_from_this<BackoffRecorder> {
 public:
  struct Slice {
    std::uint32_t attempt;
    brivex_core::stream::StreamState state;
    std::chrono::milliseconds length;
  };
  using RealSleep =
      std::function<std::chrono::microseconds(std::chrono::milliseconds, std::uint32_t)>;

  explicit BackoffRecorder(RealSleep real_sleep) : real_sleep_(std::move(real_sleep)) {}

  // Set once start_stream has returned; the sleeper waits for it before its first record.
  void watch(const brivex_core::stream::StreamHandle* handle) { handle_.store(handle); }

  [[nodiscard]] brivex_core::stream::BackoffSleeper sleeper() {
    return [self = shared_from_this(), this](std::chrono::milliseconds slice) {
      const brivex_core::stream::StreamHandle* handle = nullptr;
      while ((handle = handle_.load()) == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const std::uint32_t attempt = handle->attempts();
      {
        const std::scoped_lock lock(mutex_);
        slices_.push_back({attempt, handle->status(), slice});
      }
      highest_attempt_.store(attempt);
      std::this_thread::sleep_for(real_sleep_(slice, attempt));
    };
  }

  // Consecutive slices of one attempt summed: one entry per back-off wait.
  [[nodiscard]] std::vector<Slice> waits() const {
    std::vector<Slice> waits;
    for (const Slice& slice : slices()) {
      if (waits.empty() || waits.back().attempt != slice.attempt) {
        waits.push_back(slice);
      } else {
        waits.back().length += slice.length;
      }
    }
    return waits;
  }

  [[nodiscard]] std::uint32_t highest_attempt() const { return highest_attempt_.load(); }
  [[nodiscard]] std::vector<Slice> slices() const {
    const std::scoped_lock lock(mutex_);
    return slices_;
  }

 private:
  RealSleep real_sleep_;
  std::atomic<const brivex_core::stream::StreamHandle*> handle_{nullptr};
  std::atomic<std::uint32_t> highest_attempt_{0};
  mutable std::mutex mutex_;
  std::vector<Slice> slices_;
};

// Sleeps a token 200 us per slice, so a minute of waits passes in a few hundred milliseconds.
inline std::shared_ptr<BackoffRecorder> fast_backoff() {
  return std::make_shared<BackoffRecorder>(
      [](std::chrono::milliseconds, std::uint32_t) { return std::chrono::microseconds(200); });
}

// Stops the stream when the test leaves, early on a failed assertion too, so the thread never
// outlives the test's objects it uses.
class StreamGuard {
 public:
  explicit StreamGuard(brivex_core::stream::StreamHandle handle) : handle_(std::move(handle)) {}
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() {
    if (!stopped_) (void)std::move(handle_).stop();
  }
  brivex_core::stream::StreamHandle* operator->() { return &handle_; }
  const brivex_core::stream::StreamHandle* get() const { return &handle_; }
  [[nodiscard]] std::expected<void, std::string> stop() {
    stopped_ = true;
    return std::move(handle_).stop();
  }

 private:
  brivex_core::stream::StreamHandle handle_;
  bool stopped_ = false;
};

template <typename Done>
bool eventually(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace brivex_test
