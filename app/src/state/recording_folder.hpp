#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brivex::state::session {

inline constexpr const char* kRecordingFolderName = "brivex-recordings";
inline constexpr const char* kFallbackRecordingFolder = "/tmp/brivex-recordings";

// The music folder of the XDG user directories, else the home folder, joined with
// "brivex-recordings"; "/tmp/brivex-recordings" when neither is known. Looked up afresh on
// every call.
std::string default_recording_folder();

// The same rule on given folders.
std::string recording_folder_from(const std::optional<std::filesystem::path>& music,
                                  const std::optional<std::filesystem::path>& home);

}  // namespace brivex::state::session
