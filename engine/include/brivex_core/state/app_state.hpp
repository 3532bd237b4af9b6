#pragma once

#include <memory>
#include <optional>

#include "brivex_core/audio/capture.hpp"
#include "brivex_core/audio/gain.hpp"
#include "brivex_core/audio/level_meter.hpp"
#include "brivex_core/record/recorder.hpp"
#include "brivex_core/state/guarded.hpp"
#include "brivex_core/stream/icecast.hpp"

namespace brivex_core::state {

// The one managed state of the application. Every slot has a lock of its own; a command takes
// only the slots it needs: capture first, then a meter, stream or recording slot. The gains take
// no lock and are shared with every consumer started with them, which keeps its reference until
// its thread ends.
struct AppState {
  Guarded<std::optional<audio::CaptureHandle>> capture;
  Guarded<std::optional<record::RecordingHandle>> recording;
  Guarded<std::optional<stream::StreamHandle>> stream;
  std::shared_ptr<audio::AtomicGain> stream_gain = std::make_shared<audio::AtomicGain>(1.0F);
  std::shared_ptr<audio::AtomicGain> record_gain = std::make_shared<audio::AtomicGain>(1.0F);
  Guarded<std::optional<audio::LevelMeterHandle>> stream_meter;
  Guarded<std::optional<audio::LevelMeterHandle>> record_meter;

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Members would go in reverse; the slots are emptied in declaration order instead, so the
  // capture ends (and closes the broadcast) before the outputs and meters that read from it.
  ~AppState() {
    empty(capture);
    empty(recording);
    empty(stream);
    empty(stream_meter);
    empty(record_meter);
  }

 private:
  template <typename Slot>
  static void empty(Slot& slot) {
    if (auto guard = slot.lock()) (*guard)->reset();
  }
};

}  // namespace brivex_core::state
