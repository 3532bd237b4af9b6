#pragma once

#include <expected>
#include <string>

namespace brivex_studio_lib::shell {

// Process start-up before anything else: standard input, output and error that are closed are
// reopened on "/dev/null"; SIGPIPE is ignored, so a write to a dropped socket fails with an
// error; and what a restart starts is remembered: the AppImage file named by APPIMAGE when the
// running executable lies inside that image's mount (APPDIR), else the running executable's path.
void prepare_process();

// Ends the process at once with `status`, after flushing standard output and error. No exit
// handler or static destructor runs.
[[noreturn]] void exit_now(int status);

// Replaces the process with a new start of the AppImage or the executable it was started from.
// Returns only when that fails, with the reason.
std::expected<void, std::string> restart_process();

}  // namespace brivex_studio_lib::shell
