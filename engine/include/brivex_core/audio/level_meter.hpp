#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "brivex_core/audio/audio_levels.hpp"
#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/gain.hpp"

namespace brivex_core::audio {

// The lock-free level table: one writer (the meter thread), any number of readers. Words 0 to
// channels-1 hold the held peaks, the next `channels` words the RMS values, as float bits.
class SharedLevels {
 public:
  explicit SharedLevels(std::uint16_t channels);

  [[nodiscard]] AudioLevels read() const;
  // read().to_json() without the four vectors in between: the text is the only allocation for
  // up to kDirectJsonChannels channels.
  [[nodiscard]] std::string read_json() const;
  static constexpr std::size_t kDirectJsonChannels = 8;
  [[nodiscard]] std::uint16_t channels() const { return channels_; }

  void store_peak(std::size_t channel, float value);
  void store_rms(std::size_t channel, float value);

 private:
  std::vector<std::atomic<std::uint32_t>> values_;
  std::uint16_t channels_;
};

// A running meter. Dropping it without stop() leaves the thread running until the broadcast
// closes; the table stays readable for as long as anyone holds it.
struct LevelMeterHandle {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<SharedLevels> levels;
  std::optional<std::thread> thread;
  // Wakes the idle meter so stop is seen at once.
  std::optional<BroadcastWaker> waker;

  LevelMeterHandle() = default;
  LevelMeterHandle(LevelMeterHandle&&) noexcept = default;
  LevelMeterHandle& operator=(LevelMeterHandle&& other) noexcept;
  LevelMeterHandle(const LevelMeterHandle&) = delete;
  LevelMeterHandle& operator=(const LevelMeterHandle&) = delete;
  ~LevelMeterHandle();

  // Sets the stop flag and joins the thread.
  void stop() &&;
};

// Starts a meter thread reading `receiver` (taken with subscribe), `channels` >= 1 per frame,
// applying `gain` to every block.
[[nodiscard]] LevelMeterHandle start_level_meter(BroadcastReceiver receiver, std::uint16_t channels,
                                                 std::shared_ptr<AtomicGain> gain);

// What the meter thread keeps between frames: the held peaks and per-block scratch, sized once.
class LevelMeterState {
 public:
  explicit LevelMeterState(std::uint16_t channels);
  void process(const AudioFrame& frame, float gain, SharedLevels& levels);

 private:
  std::vector<float> held_;
  std::vector<float> block_peak_;
  std::vector<double> sum_squares_;
};

}  // namespace brivex_core::audio
