#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brivex::state::session {

template <class T>
using Result = std::expected<T, std::string>;

// An absent profile selects the plain file name; any present text (the empty one too)
// selects the name with the sanitised profile in it.
using Profile = std::optional<std::string_view>;

inline constexpr std::string_view kConfigFolderName = "com.brivex.studio";
inline constexpr std::string_view kConfigFileName = "config.json";

// The user's home folder: $HOME when set, else the password database; none when neither.
std::optional<std::filesystem::path> home_folder();

// The configuration folder, created with its missing parents on every call.
Result<std::filesystem::path> config_folder();

Result<std::filesystem::path> config_path();
Result<std::filesystem::path> station_path(Profile profile);
Result<std::filesystem::path> auth_path(Profile profile);

// Per Unicode scalar value: ASCII letters, digits, '-' and '.' stay; anything else gives one
// '_'. Bytes that are not UTF-8 give one '_' each.
std::string sanitize_profile(std::string_view profile);

// A path as operator-facing text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace brivex::state::session
