#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/config_dir.hpp"

namespace brivex::state::session {

// The temporary file beside the target: its extension replaced by "json.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Writes `bytes` to the temporary file (owner-only, mode 0600 even when it existed before),
// flushes it, renames it over the target and flushes the folder. On any failure the target
// keeps its old content: "Failed to write {target}: {os error}".
Result<void> write_private(const std::filesystem::path& target, std::string_view bytes);

// The whole file as UTF-8 text; nothing when its status cannot be read (absent, or the
// folder cannot be searched). The error is the bare cause, for the caller to wrap.
Result<std::optional<std::string>> read_text_if_present(const std::filesystem::path& path);

// Removes the file; a file whose status cannot be read counts as removed.
Result<void> remove_if_present(const std::filesystem::path& path);

}  // namespace brivex::state::session
