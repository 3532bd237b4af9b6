#pragma once

// Stereo sine frames and a thread that sends them into a broadcast the way capture does.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "brivex_core/audio/broadcast.hpp"

namespace brivex_test {

// Consecutive blocks of one continuous sine, both channels alike.
class SineSource {
 public:
  SineSource(double frequency, float amplitude, std::uint32_t rate)
      : frequency_(frequency), amplitude_(amplitude), rate_(rate) {}

  [[nodiscard]] std::vector<float> next(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(position_++) / rate_;
      const auto value =
          static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * frequency_ * t));
      samples[2 * i] = value;
      samples[2 * i + 1] = value;
    }
    return samples;
  }

 private:
  double frequency_;
  float amplitude_;
  std::uint32_t rate_;
  std::uint64_t position_ = 0;
};

inline brivex_core::audio::AudioFrame frame_of(std::vector<float> samples) {
  return {std::make_shared<const std::vector<float>>(std::move(samples))};
}

// Sends one frame from `make` every `period` until destroyed; its sender copy goes with it.
class FrameFeeder {
 public:
  FrameFeeder(brivex_core::audio::BroadcastSender sender,
              std::function<brivex_core::audio::AudioFrame()> make,
              std::chrono::microseconds period)
      : thread_([this, sender = std::move(sender), make = std::move(make), period] {
          while (!stop_.load()) {
            sender.send(make());
            std::this_thread::sleep_for(period);
          }
        }) {}
  FrameFeeder(const FrameFeeder&) = delete;
  FrameFeeder& operator=(const FrameFeeder&) = delete;
  ~FrameFeeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace brivex_test
