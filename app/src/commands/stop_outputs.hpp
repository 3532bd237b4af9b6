#pragma once

#include "brivex_core/state/app_state.hpp"

namespace brivex_studio_lib::commands {

// Stops the recording, then the stream, then the capture with its meters, ignoring every
// failure, and returns once each has been joined: what the window and the harness do before the
// process ends, so no WAV file is left unfinished. The recording goes first so that its file is
// complete before anything that talks to the network runs (the stream's stop is prompt too, but
// the file must not depend on it).
void stop_all_outputs(brivex_core::state::AppState& state);

}  // namespace brivex_studio_lib::commands
