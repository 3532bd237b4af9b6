#pragma once

#include <memory>

#include "brivex_core/state/app_state.hpp"
#include "native_commands.hpp"

namespace brivex_studio_lib::commands {

// The command dispatcher as the window's bridge calls it: async commands on the shell's async
// pool, stop joins on its blocking pool, `pick_folder` through its folder chooser. `state` must
// live as long as the window (the process).
[[nodiscard]] std::shared_ptr<shell::NativeCommands> make_native_commands(
    brivex_core::state::AppState& state);

}  // namespace brivex_studio_lib::commands
