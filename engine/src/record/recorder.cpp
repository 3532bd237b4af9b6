/*
 * Starts and stops a recording session. start_recording creates the target folder and builds the
 * shared flags, error and notice slots, outcome and frame queue. It then runs two threads: a pump
 * that moves frames from the broadcast receiver into the queue, and a writer that drains the queue
 * to files. Both threads hold their own copies of the shared pointers, so the handle can be
 * dropped or moved while they run. stop() raises the stop flag, wakes the receiver and the queue,
 * joins the pump and then the writer, and sums the files' durations.
 */
#include "brivex_core/record/recorder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <system_error>

#include "brivex_core/state/os_error.hpp"
#include "writer_loop.hpp"

namespace brivex_core::record {

using state::os_error_text;

namespace {

constexpr const char* kPanickedError = "Recording thread panicked";

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates `path`, and its parents first when only a parent is missing: for "a/b/c" with none
// present, mkdir fails with ENOENT, the call recurses to "a/b" and then "a", and each level is
// retried on the way back.
std::expected<void, std::string> make_folders(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int first_error = errno;
  // An existing directory counts as success; an existing file still fails below with the first
  // error.
  if (is_directory(path)) return {};
  const auto slash = path.find_last_of('/');
  // Recursion happens only for a missing parent; a path with no parent part, or whose parent is
  // the root, stops here.
  if (first_error != ENOENT || slash == std::string::npos || slash == 0) {
    return std::unexpected(os_error_text(first_error));
  }
  if (auto parent = make_folders(without_trailing_slashes(path.substr(0, slash))); !parent) {
    return parent;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int second_error = errno;
  // Someone else may have made it meanwhile.
  if (is_directory(path)) return {};
  return std::unexpected(os_error_text(second_error));
}

}  // namespace

std::expected<void, std::string> create_folder_all(const std::string& folder) {
  // An empty folder means the current directory and needs nothing created; trailing slashes are
  // stripped, so "rec//" is made as "rec".
  if (folder.empty()) return {};
  return make_folders(without_trailing_slashes(folder));
}

std::expected<RecordingHandle, std::string> start_recording(
    audio::BroadcastReceiver receiver, RecordingConfig config,
    std::shared_ptr<const audio::AtomicGain> gain, RecorderOptions options) {
  if (auto created = create_folder_all(config.folder); !created) {
    return std::unexpected("Failed to create recording folder: " + created.error());
  }
  RecordingHandle handle;
  handle.stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  handle.split_flag_ = std::make_shared<std::atomic<bool>>(false);
  handle.last_error_ = std::make_shared<ErrorSlot>();
  handle.loss_notice_ = std::make_shared<LossNoticeSlot>();
  handle.outcome_ = std::make_shared<detail::RecorderOutcome>();
  handle.queue_ = detail::make_recorder_queue(config);
  handle.waker_ = receiver.waker();
  const detail::RecorderShared shared{handle.stop_flag_, handle.split_flag_, handle.last_error_,
                                      handle.loss_notice_};
  try {
    handle.thread_ =
        std::thread([queue = handle.queue_, config = std::move(config), gain = std::move(gain),
                     shared, options, outcome = handle.outcome_]() mutable {
          // Nothing may escape the thread; an escaped failure is what stop() reports.
          try {
            const std::string folder = config.folder;
            outcome->files =
                detail::writer_loop(*queue, config, folder, std::move(gain), shared, options);
          } catch (...) {
            // Both threads set the same flag, so a failure in the pump also makes stop() report
            // failure.
            outcome->panicked = true;
          }
          // Lets the pump end too when the writer ended early.
          queue->close();
        });
    handle.pump_thread_ =
        std::thread([receiver = std::move(receiver), queue = handle.queue_, shared,
                     options = std::move(options), outcome = handle.outcome_]() mutable {
          try {
            detail::pump_frames(std::move(receiver), *queue, shared, options);
          } catch (...) {
            outcome->panicked = true;
          }
        });
  } catch (const std::system_error& error) {
    // An engine thread that cannot start is fatal.
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
  }
  return handle;
}

RecordingHandle& RecordingHandle::operator=(RecordingHandle&& other) noexcept {
  if (this != &other) {
    // The threads of the handle being replaced are detached, not joined; they keep running on
    // their own copies of the shared state.
    if (thread_.joinable()) thread_.detach();
    if (pump_thread_.joinable()) pump_thread_.detach();
    stop_flag_ = std::move(other.stop_flag_);
    split_flag_ = std::move(other.split_flag_);
    last_error_ = std::move(other.last_error_);
    loss_notice_ = std::move(other.loss_notice_);
    outcome_ = std::move(other.outcome_);
    queue_ = std::move(other.queue_);
    thread_ = std::move(other.thread_);
    pump_thread_ = std::move(other.pump_thread_);
    waker_ = std::move(other.waker_);
  }
  return *this;
}

RecordingHandle::~RecordingHandle() {
  // Dropped without stop(): the threads run on until the broadcast closes.
  if (thread_.joinable()) thread_.detach();
  if (pump_thread_.joinable()) pump_thread_.detach();
}

std::optional<std::string> RecordingHandle::health_error() const {
  if (last_error_) {
    // A stored error outranks a loss notice, and a notice is shown only until its deadline passes.
    if (auto error = last_error_->lock(); error && **error) return **error;
  }
  if (loss_notice_) {
    auto notice = loss_notice_->lock();
    if (notice && (*notice)->text && std::chrono::steady_clock::now() < (*notice)->until) {
      return (*notice)->text;
    }
  }
  return std::nullopt;
}

std::expected<RecordingSummary, std::string> RecordingHandle::stop() && {
  // A handle with no outcome has already been stopped or moved from, and it reports the same error
  // as a panic.
  if (!outcome_) return std::unexpected(std::string(kPanickedError));
  stop_flag_->store(true);
  if (waker_) waker_->wake();
  if (queue_) queue_->wake();
  // The pump closes the queue on the flag; the writer then drains what it holds and finalises.
  if (pump_thread_.joinable()) pump_thread_.join();
  // Joining the writer last waits for its files to be finalised, so outcome->files is complete
  // when it is read below.
  if (thread_.joinable()) thread_.join();
  const auto outcome = std::move(outcome_);
  stop_flag_.reset();
  split_flag_.reset();
  last_error_.reset();
  loss_notice_.reset();
  queue_.reset();
  if (outcome->panicked) return std::unexpected(std::string(kPanickedError));
  RecordingSummary summary;
  summary.files = std::move(outcome->files);
  // The total adds the files' integer second counts, so three files of 10 seconds each give 30.
  summary.total_duration_secs = std::accumulate(
      summary.files.begin(), summary.files.end(), std::uint64_t{0},
      [](std::uint64_t sum, const RecordingFile& file) { return sum + file.duration_secs; });
  return summary;
}

}  // namespace brivex_core::record
