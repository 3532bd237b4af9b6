#include "writer_loop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "brivex_core/record/filename.hpp"
#include "brivex_core/record/wav_writer.hpp"

namespace brivex_core::record::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;
using audio::PollResult;

// Frames, closing and stop() wake the waiting threads, so this only bounds an idle wait (and how
// late an open retry can be while no audio arrives); a short one costs wake-ups for nothing.
constexpr std::chrono::milliseconds kIdleWait{100};
// Enough slots for any real capture; keeps a nonsense rate from asking for gigabytes.
constexpr std::uint64_t kMaxQueueSlots = std::uint64_t{1} << 20;
constexpr std::uint64_t kBytesPerSample = 4;
constexpr std::uint64_t kSecondsPerMinute = 60;

constexpr const char* kWriteFailedLine = "Recording write failed \u2014 rotating to a new file";
constexpr const char* kWriteFailedError =
    "Recording write failed \u2014 check free disk space and the recordings drive";
constexpr const char* kFinaliseFailedLine = "Failed to finalise WAV file: ";

// One diagnostic line, written in one call so concurrent lines do not interleave.
void log_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string lagged_text(std::uint64_t frames) {
  return "Recording lagged, dropped " + std::to_string(frames) + " frames";
}

void post_loss(LossNoticeSlot& slot, std::string text, std::chrono::milliseconds hold) {
  if (auto notice = slot.lock()) {
    (*notice)->text = std::move(text);
    (*notice)->until = SteadyClock::now() + hold;
  }
}

std::uint64_t file_size_or_zero(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Only a definite answer counts: a folder that cannot be searched says nothing about the file.
bool is_gone(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

class Recorder {
 public:
  Recorder(FrameQueue& queue, const RecordingConfig& config, const std::string& folder,
           std::shared_ptr<const audio::AtomicGain> gain, const RecorderShared& shared,
           const RecorderOptions& options)
      : queue_(queue),
        config_(config),
        folder_(folder),
        gain_(std::move(gain)),
        shared_(shared),
        options_(options),
        part_(config.split_interval_mins != 0 ? 1 : 0),
        split_size_(std::uint64_t{config.split_interval_mins} * config.channels *
                    config.sample_rate * kSecondsPerMinute),
        retry_at_(SteadyClock::now()) {}

  std::vector<RecordingFile> run() {
    if (shared_.stop_flag->load()) return {};
    for (;;) {
      const bool split_request = shared_.split_flag->exchange(false);
      if (writer_ && rotation_due(split_request)) {
        if (close_and_list()) ++part_;
        counter_ = 0;
      }
      // After stop, the turns left only drain what the queue already holds: no new file.
      if (!writer_ && !shared_.stop_flag->load() && SteadyClock::now() >= retry_at_) open_next();
      if (!receive_one()) break;
    }
    if (writer_) close_and_list();
    // Files deleted since they were closed (with their folder, say) are not reported as saved.
    std::erase_if(files_, [](const RecordingFile& file) { return is_gone(file.path); });
    return std::move(files_);
  }

 private:
  bool rotation_due(bool split_request) const {
    return split_request || (split_size_ != 0 && counter_ >= split_size_) ||
           counter_ * kBytesPerSample > options_.max_data_bytes;
  }

  void open_next() {
    const auto wall_now =
        options_.wall_clock ? options_.wall_clock() : std::chrono::system_clock::now();
    const std::string path = join_path(folder_, make_filename(config_, part_, wall_now));
    std::expected<WavWriter, std::string> created = std::unexpected(std::string());
    if (auto folder = make_folder_if_missing(); folder) {
      created = WavWriter::create_unique(path, config_.channels, config_.sample_rate);
    } else {
      created = std::unexpected(std::move(folder.error()));
    }
    if (!created) {
      log_line("Failed to create WAV file: " + created.error());
      set_error("Can't write to the recording folder: " + created.error());
      retry_at_ = SteadyClock::now() + options_.retry_interval;
      return;
    }
    writer_.emplace(std::move(*created));
    set_error(std::nullopt);
    opened_at_ = SteadyClock::now();
    counter_ = 0;
  }

  // A folder deleted under a running recording is made again as the start made it. Anything else
  // in the way (a file of that name, no permission) is left for the open to report.
  std::expected<void, std::string> make_folder_if_missing() const {
    struct stat info {};
    if (::stat(folder_.c_str(), &info) == 0 || errno != ENOENT) return {};
    return create_folder_all(folder_);
  }

  // False once the queue is closed (broadcast closed or stop) and drained.
  bool receive_one() {
    FrameQueue::Popped popped = queue_.pop_wait(kIdleWait);
    switch (popped.kind) {
      case FrameQueue::Popped::Kind::Frame:
        write_frame(popped.frame);
        return true;
      case FrameQueue::Popped::Kind::Empty:
        return true;
      case FrameQueue::Popped::Kind::Closed:
        return false;
    }
    return true;
  }

  void write_frame(const audio::AudioFrame& frame) {
    if (!writer_ || frame.size() == 0) return;
    counter_ += frame.size();
    const float gain = gain_->get();
    const std::span<const float> samples(frame.data(), frame.size());
    auto written = audio::is_unity_gain(gain) ? writer_->write_samples(samples)
                                              : writer_->write_samples_scaled(samples, gain);
    if (!written) {
      handle_write_failure();
    } else if (writer_->unlinked()) {
      handle_unlinked_file();
    }
  }

  // The file was deleted under the writer (its folder removed, say): the audio since then went
  // nowhere. Told like a write failure, but the next file opens at once, its folder made again,
  // since nothing here waits on the disk to recover.
  void handle_unlinked_file() {
    drop_unlinked_file();
    retry_at_ = SteadyClock::now();
    counter_ = 0;
  }

  // A deleted file is not listed, and its part number goes to the next file. The notice
  // outlives the next open, which empties last_error.
  void drop_unlinked_file() {
    log_line(kWriteFailedLine);
    writer_->abandon();
    writer_.reset();
    set_error(std::string(kWriteFailedError));
    post_loss(*shared_.loss_notice, kWriteFailedError, options_.loss_notice_hold);
  }

  void handle_write_failure() {
    log_line(kWriteFailedLine);
    if (writer_->committed_frames() == 0) {
      // Nothing of it reached the disk: drop it and let the next file reuse its part number.
      const std::string path = writer_->path();
      writer_->abandon();
      writer_.reset();
      ::unlink(path.c_str());
    } else if (close_and_list()) {
      ++part_;
    }
    set_error(std::string(kWriteFailedError));
    retry_at_ = SteadyClock::now() + options_.retry_interval;
    counter_ = 0;
  }

  // Closes the file and lists it; false when it was not listed because it is no longer on disk.
  bool close_and_list() {
    const std::string path = writer_->path();
    if (writer_->check_unlinked()) {
      drop_unlinked_file();
      return false;
    }
    auto finalised = writer_->finalise();
    writer_.reset();
    if (!finalised) {
      // The last buffered samples did not reach the disk (the file itself was patched to what
      // did). Told like any write failure; the notice outlives the next file's open, which
      // empties last_error.
      log_line(kFinaliseFailedLine + finalised.error());
      set_error(std::string(kWriteFailedError));
      post_loss(*shared_.loss_notice, kWriteFailedError, options_.loss_notice_hold);
    }
    const auto open_for = SteadyClock::now() - opened_at_;
    files_.push_back(RecordingFile{
        .path = path,
        .duration_secs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(open_for).count()),
        .size_bytes = file_size_or_zero(path),
    });
    return true;
  }

  void set_error(std::optional<std::string> text) {
    if (auto slot = shared_.last_error->lock()) **slot = std::move(text);
  }

  FrameQueue& queue_;
  const RecordingConfig& config_;
  const std::string& folder_;
  std::shared_ptr<const audio::AtomicGain> gain_;
  const RecorderShared& shared_;
  const RecorderOptions& options_;

  std::optional<WavWriter> writer_;
  std::uint32_t part_;
  const std::uint64_t split_size_;
  std::uint64_t counter_ = 0;  // samples given to the current file, all channels counted
  SteadyClock::time_point opened_at_{};
  SteadyClock::time_point retry_at_;
  std::vector<RecordingFile> files_;
};

}  // namespace

std::shared_ptr<FrameQueue> make_recorder_queue(const RecordingConfig& config) {
  const std::uint64_t seconds = static_cast<std::uint64_t>(kRecorderSlack.count());
  const std::uint64_t frames = std::uint64_t{config.sample_rate} * seconds;
  const std::uint64_t sample_budget = frames * config.channels;
  const std::uint64_t slots =
      std::clamp<std::uint64_t>((frames + kSmallestBlockFrames - 1) / kSmallestBlockFrames,
                                audio::kBroadcastCapacity, kMaxQueueSlots);
  return std::make_shared<FrameQueue>(sample_budget, static_cast<std::size_t>(slots));
}

void pump_frames(audio::BroadcastReceiver receiver, FrameQueue& queue, const RecorderShared& shared,
                 const RecorderOptions& options) {
  // Closed on every way out, so the writer always finishes.
  struct CloseOnExit {
    FrameQueue& queue;
    ~CloseOnExit() { queue.close(); }
  } closer{queue};
  const std::atomic<bool>& stop = *shared.stop_flag;
  audio::AudioFrame pending;  // taken off the broadcast, waiting for room in the queue
  bool broadcast_closed = false;
  std::uint64_t shown_missed = 0;
  SteadyClock::time_point shown_at{};
  while (!stop.load() && !queue.is_closed()) {
    if (pending.samples) {
      if (queue.try_push(pending)) {
        pending = {};
        continue;
      }
      // The writer is behind and the broadcast holds the rest. Once that overflows too, the loss
      // is shown as it grows rather than only when the writer is back.
      const std::uint64_t missed = receiver.missed();
      if (missed != shown_missed && SteadyClock::now() - shown_at >= kIdleWait) {
        post_loss(*shared.loss_notice, lagged_text(missed), options.loss_notice_hold);
        shown_missed = missed;
        shown_at = SteadyClock::now();
      }
      queue.wait_for_room(kIdleWait, stop);
      continue;
    }
    if (broadcast_closed) break;
    PollResult result = receiver.poll_wait(kIdleWait, stop);
    switch (result.kind) {
      case PollResult::Kind::Frame:
        // Empty frames carry nothing to write.
        if (result.frame.size() != 0) pending = std::move(result.frame);
        break;
      case PollResult::Kind::Empty:
        break;
      case PollResult::Kind::Lagged: {
        std::string text = lagged_text(result.skipped);
        log_line(text);
        post_loss(*shared.loss_notice, std::move(text), options.loss_notice_hold);
        shown_missed = 0;
        break;
      }
      case PollResult::Kind::Closed:
        broadcast_closed = true;
        break;
    }
  }
}

std::vector<RecordingFile> writer_loop(FrameQueue& queue, const RecordingConfig& config,
                                       const std::string& folder,
                                       std::shared_ptr<const audio::AtomicGain> gain,
                                       const RecorderShared& shared,
                                       const RecorderOptions& options) {
  Recorder recorder(queue, config, folder, std::move(gain), shared, options);
  return recorder.run();
}

}  // namespace brivex_core::record::detail
