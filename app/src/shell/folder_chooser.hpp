#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brivex_studio_lib::shell {

// The native dialog facility's folder chooser. Callable from any thread: the chooser is shown
// from the GTK main loop (modal to the window, if one exists), and `answer` runs once on the
// main thread with the chosen folder's path bytes, or nothing when the operator cancelled. The
// caller (a task of the async pool, say) waits for `answer` without holding the main thread.
using FolderAnswer = std::move_only_function<void(std::optional<std::string> path)>;
void choose_folder(std::string title, FolderAnswer answer);

}  // namespace brivex_studio_lib::shell
