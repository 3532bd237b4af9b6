#pragma once

#include <expected>
#include <string>

namespace brivex_studio_lib::commands {

// Starts "xdg-open" with `path` as its only argument, without a shell, and returns once the
// program has started. The child is reaped by a detached waiter so it never lingers as a zombie.
[[nodiscard]] std::expected<void, std::string> open_folder(const std::string& path);

}  // namespace brivex_studio_lib::commands
