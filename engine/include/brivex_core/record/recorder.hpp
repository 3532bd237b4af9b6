#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/gain.hpp"
#include "brivex_core/record/recording_config.hpp"
#include "brivex_core/record/recording_summary.hpp"
#include "brivex_core/state/guarded.hpp"

namespace brivex_core::record {

// A file is rotated once its data bytes pass this: 4,967,296 below what a WAV size field holds.
inline constexpr std::uint64_t kMaxDataBytes = 4'289'999'999;
inline constexpr std::chrono::milliseconds kOpenRetryInterval{5000};
// Audio the recorder holds for a writer held up by the disk, whatever the capture's period, on
// top of the broadcast's 512 frames.
inline constexpr std::chrono::seconds kRecorderSlack{10};
// The smallest capture buffer (64 frames) is read in periods of about 16 frames; the slack's
// frame slots are counted for blocks half that size.
inline constexpr std::uint64_t kSmallestBlockFrames = 8;
// How long a loss of audio stays in the recording health: several of the console's 3 s polls.
inline constexpr std::chrono::milliseconds kLossNoticeHold{10000};

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using ErrorSlot = state::Guarded<std::optional<std::string>>;

// A loss of audio the operator hears about while it is recent: its text and until when it shows.
struct LossNotice {
  std::optional<std::string> text;
  std::chrono::steady_clock::time_point until{};
};
using LossNoticeSlot = state::Guarded<LossNotice>;

// Knobs with the production values as defaults; tests shrink them.
struct RecorderOptions {
  std::uint64_t max_data_bytes = kMaxDataBytes;
  std::chrono::milliseconds retry_interval = kOpenRetryInterval;
  std::chrono::milliseconds loss_notice_hold = kLossNoticeHold;
  WallClock wall_clock;  // read once per file name; empty means the system clock
};

namespace detail {
struct RecorderOutcome;
class FrameQueue;
}  // namespace detail

// The running recorder: a writer thread, and a pump thread that keeps the writer's queue
// filled from the broadcast. Destroying it without stop() leaves both running until the
// broadcast closes; the list of files is then lost.
class RecordingHandle {
 public:
  RecordingHandle(RecordingHandle&&) noexcept = default;
  RecordingHandle& operator=(RecordingHandle&& other) noexcept;
  RecordingHandle(const RecordingHandle&) = delete;
  RecordingHandle& operator=(const RecordingHandle&) = delete;
  ~RecordingHandle();

  // Sets the stop flag and joins both threads; the writer first writes what its queue holds and
  // finalises its open file.
  std::expected<RecordingSummary, std::string> stop() &&;

  // Exchanged back to false by the thread once per turn; a set flag rotates the file.
  [[nodiscard]] std::atomic<bool>& split_flag() const { return *split_flag_; }
  [[nodiscard]] std::atomic<bool>& stop_flag() const { return *stop_flag_; }
  // The recorder's last problem for the operator; emptied by a successful open.
  [[nodiscard]] ErrorSlot& last_error() const { return *last_error_; }

  // What the recording health shows: last_error while one is set, otherwise the latest loss of
  // audio while it is recent; empty when neither (or when a slot's lock is poisoned).
  [[nodiscard]] std::optional<std::string> health_error() const;

 private:
  friend std::expected<RecordingHandle, std::string> start_recording(
      audio::BroadcastReceiver receiver, RecordingConfig config,
      std::shared_ptr<const audio::AtomicGain> gain, RecorderOptions options);
  RecordingHandle() = default;

  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<std::atomic<bool>> split_flag_;
  std::shared_ptr<ErrorSlot> last_error_;
  std::shared_ptr<LossNoticeSlot> loss_notice_;
  std::shared_ptr<detail::RecorderOutcome> outcome_;
  std::shared_ptr<detail::FrameQueue> queue_;
  // The writer, and the thread that moves frames from the broadcast into the writer's queue.
  std::thread thread_;
  std::thread pump_thread_;
  // Wakes the idle pump so stop is seen at once.
  std::optional<audio::BroadcastWaker> waker_;
};

// Creates `config.folder` with its missing parents and starts the recorder thread on `receiver`.
// Fails only when the folder cannot be created; files that cannot be opened show in last_error.
[[nodiscard]] std::expected<RecordingHandle, std::string> start_recording(
    audio::BroadcastReceiver receiver, RecordingConfig config,
    std::shared_ptr<const audio::AtomicGain> gain, RecorderOptions options = {});

// mkdir -p with 0777 before umask; an existing folder is fine. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> create_folder_all(const std::string& folder);

}  // namespace brivex_core::record
