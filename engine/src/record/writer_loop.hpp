#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "brivex_core/audio/broadcast.hpp"
#include "brivex_core/audio/gain.hpp"
#include "brivex_core/record/recorder.hpp"

namespace brivex_core::record::detail {

// What the recorder thread leaves for stop(): its files, or that it ended by an escaped failure.
struct RecorderOutcome {
  std::vector<RecordingFile> files;
  bool panicked = false;
};

struct RecorderShared {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> split_flag;
  std::shared_ptr<ErrorSlot> last_error;
};

// The recorder thread's body: turns of split request, rotation, open attempt and one receive,
// until the stop flag or the closed broadcast. Returns the files in the order of closing.
std::vector<RecordingFile> writer_loop(audio::BroadcastReceiver receiver,
                                       const RecordingConfig& config, const std::string& folder,
                                       std::shared_ptr<const audio::AtomicGain> gain,
                                       const RecorderShared& shared,
                                       const RecorderOptions& options);

}  // namespace brivex_core::record::detail
