#pragma once

#include "window_shell.hpp"

namespace brivex_studio_lib {

// Builds the manifest on its own thread with an 8 MiB stack, then opens the window and runs the
// GTK main loop with `setup`. Never returns; every start-up failure exits with status 101 and a
// line on standard error. Call shell::prepare_process() first.
[[noreturn]] void run(shell::ShellSetup setup);

}  // namespace brivex_studio_lib
