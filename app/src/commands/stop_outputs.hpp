#pragma once

#include "brivex_core/state/app_state.hpp"

namespace brivex_studio_lib::commands {

// Stops the stream, then the recording, then the capture with its meters, ignoring every
// failure, and returns once each has been joined: what signing out does, and what the window
// and the harness do before the process ends, so no WAV file is left unfinished.
void stop_all_outputs(brivex_core::state::AppState& state);

}  // namespace brivex_studio_lib::commands
