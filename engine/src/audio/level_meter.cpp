#include "brivex_core/audio/level_meter.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <exception>

namespace brivex_core::audio {

namespace {

// The held peak falls by this factor per processed frame, not per unit of time.
constexpr float kPeakDecay = 0.95F;
// Frames and stop() both wake the meter, so this only bounds an idle wait; a short one would
// cost hundreds of wake-ups a second per meter for nothing.
constexpr auto kIdleWait = std::chrono::milliseconds(250);

void level_meter_loop(const std::shared_ptr<std::atomic<bool>>& stop_flag,
                      BroadcastReceiver& receiver, const std::shared_ptr<AtomicGain>& gain,
                      const std::shared_ptr<SharedLevels>& levels, std::uint16_t channels) {
  LevelMeterState state(channels);
  while (!stop_flag->load()) {
    // Behaves like a poll followed by a 2 ms sleep, but sees a frame as soon as it arrives.
    PollResult got = receiver.poll_wait(kIdleWait, *stop_flag);
    switch (got.kind) {
      case PollResult::Kind::Closed:
        return;
      case PollResult::Kind::Empty:
      case PollResult::Kind::Lagged:
        continue;  // lost frames are simply not metered
      case PollResult::Kind::Frame:
        state.process(got.frame, gain->get(), *levels);
        break;
    }
  }
}

}  // namespace

SharedLevels::SharedLevels(std::uint16_t channels)
    : values_(2 * static_cast<std::size_t>(channels)), channels_(channels) {
  for (auto& value : values_)
    value.store(std::bit_cast<std::uint32_t>(0.0F), std::memory_order_relaxed);
}

void SharedLevels::store_peak(std::size_t channel, float value) {
  values_[channel].store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
}

void SharedLevels::store_rms(std::size_t channel, float value) {
  values_[channels_ + channel].store(std::bit_cast<std::uint32_t>(value),
                                     std::memory_order_relaxed);
}

AudioLevels SharedLevels::read() const {
  AudioLevels levels;
  levels.peak.reserve(channels_);
  levels.rms.reserve(channels_);
  levels.peak_db.reserve(channels_);
  levels.rms_db.reserve(channels_);
  for (std::size_t c = 0; c < channels_; ++c) {
    const float peak = std::bit_cast<float>(values_[c].load(std::memory_order_relaxed));
    const float rms = std::bit_cast<float>(values_[channels_ + c].load(std::memory_order_relaxed));
    levels.peak.push_back(peak);
    levels.rms.push_back(rms);
    levels.peak_db.push_back(level_to_db(peak));
    levels.rms_db.push_back(level_to_db(rms));
  }
  return levels;
}

std::string SharedLevels::read_json() const {
  if (channels_ > kDirectJsonChannels) return read().to_json();
  // One load per word, as read() does, so each dB value matches its linear value.
  std::array<float, kDirectJsonChannels> peak{};
  std::array<float, kDirectJsonChannels> rms{};
  for (std::size_t c = 0; c < channels_; ++c) {
    peak[c] = std::bit_cast<float>(values_[c].load(std::memory_order_relaxed));
    rms[c] = std::bit_cast<float>(values_[channels_ + c].load(std::memory_order_relaxed));
  }
  return levels_json(std::span(peak).first(channels_), std::span(rms).first(channels_));
}

LevelMeterState::LevelMeterState(std::uint16_t channels)
    : held_(channels, 0.0F), block_peak_(channels, 0.0F), sum_squares_(channels, 0.0) {}

void LevelMeterState::process(const AudioFrame& frame, float gain, SharedLevels& levels) {
  const std::size_t channels = held_.size();
  const std::size_t len = frame.size();
  if (channels == 0 || len < channels) return;
  const std::size_t frames = len / channels;
  const float* samples = frame.data();
  std::fill(block_peak_.begin(), block_peak_.end(), 0.0F);
  std::fill(sum_squares_.begin(), sum_squares_.end(), 0.0);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float s = samples[i * channels + c] * gain;
      const float magnitude = std::fabs(s);
      if (magnitude > block_peak_[c]) block_peak_[c] = magnitude;
      const double wide = s;
      sum_squares_[c] += wide * wide;
    }
  }
  for (std::size_t c = 0; c < channels; ++c) {
    held_[c] = held_[c] > block_peak_[c] ? held_[c] * kPeakDecay : block_peak_[c];
    levels.store_peak(c, held_[c]);
    levels.store_rms(c,
                     static_cast<float>(std::sqrt(sum_squares_[c] / static_cast<double>(frames))));
  }
}

LevelMeterHandle& LevelMeterHandle::operator=(LevelMeterHandle&& other) noexcept {
  if (this != &other) {
    if (thread && thread->joinable()) thread->detach();
    stop_flag = std::move(other.stop_flag);
    levels = std::move(other.levels);
    thread = std::move(other.thread);
    waker = std::move(other.waker);
    other.thread.reset();
  }
  return *this;
}

LevelMeterHandle::~LevelMeterHandle() {
  // Dropped without stop: the thread runs on by itself until the broadcast closes.
  if (thread && thread->joinable()) thread->detach();
}

void LevelMeterHandle::stop() && {
  if (stop_flag) stop_flag->store(true);
  if (waker) waker->wake();
  if (thread && thread->joinable()) thread->join();
  thread.reset();
  stop_flag.reset();
  levels.reset();
}

LevelMeterHandle start_level_meter(BroadcastReceiver receiver, std::uint16_t channels,
                                   std::shared_ptr<AtomicGain> gain) {
  LevelMeterHandle handle;
  handle.stop_flag = std::make_shared<std::atomic<bool>>(false);
  handle.levels = std::make_shared<SharedLevels>(channels);
  handle.waker = receiver.waker();
  handle.thread.emplace([stop_flag = handle.stop_flag, receiver = std::move(receiver),
                         gain = std::move(gain), levels = handle.levels, channels]() mutable {
    try {
      level_meter_loop(stop_flag, receiver, gain, levels, channels);
    } catch (const std::exception&) {
      // A meter has nothing to report; the table keeps its last values.
    }
  });
  return handle;
}

}  // namespace brivex_core::audio
