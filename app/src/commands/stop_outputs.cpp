/*
 * Takes each output out of its slot before stopping it, so the stop itself runs without the slot
 * locked. An empty slot is simply skipped.
 */
#include "commands/stop_outputs.hpp"

#include "commands/handlers.hpp"

namespace brivex_studio_lib::commands {

void stop_all_outputs(brivex_core::state::AppState& state) {
  if (auto recording = take_recording(state)) (void)std::move(*recording).stop();
  if (auto stream = take_stream(state)) (void)std::move(*stream).stop();
  (void)stop_audio_capture(state);
}

}  // namespace brivex_studio_lib::commands
