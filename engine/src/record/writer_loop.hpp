#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/gain.hpp"
#include "brivex_core/record/recorder.hpp"
#include "frame_queue.hpp"

namespace brivex_core::record::detail {

// What the recorder's threads leave for stop(): the files, or that one of them ended by an
// escaped failure.
struct RecorderOutcome {
  std::vector<RecordingFile> files;
  std::atomic<bool> panicked{false};
};

struct RecorderShared {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> split_flag;
  std::shared_ptr<ErrorSlot> last_error;
  std::shared_ptr<LossNoticeSlot> loss_notice;
};

// The slack for one recording: kRecorderSlack of audio at the config's rate and channel count,
// in slots enough for blocks of kSmallestBlockFrames.
[[nodiscard]] std::shared_ptr<FrameQueue> make_recorder_queue(const RecordingConfig& config);

// The pump thread's body: takes frames off the broadcast into `queue` while it has room, so the
// broadcast keeps the rest, and reports the frames the broadcast lost. Closes the queue when the
// broadcast closes or the stop flag is set.
void pump_frames(audio::BroadcastReceiver receiver, FrameQueue& queue, const RecorderShared& shared,
                 const RecorderOptions& options);

// The writer thread's body: turns of split request, rotation, open attempt and one frame from
// `queue`, until the queue is closed and drained. Returns the files in the order of closing.
std::vector<RecordingFile> writer_loop(FrameQueue& queue, const RecordingConfig& config,
                                       const std::string& folder,
                                       std::shared_ptr<const audio::AtomicGain> gain,
                                       const RecorderShared& shared,
                                       const RecorderOptions& options);

}  // namespace brivex_core::record::detail
