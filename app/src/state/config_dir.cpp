/*
 * Resolves where the configuration files live and makes sure their folder exists. config_folder
 * takes $XDG_CONFIG_HOME when it is absolute, else home/.config, appends the application's folder
 * name and creates it with missing parents. The path helpers then build file names inside it,
 * adding a sanitised profile suffix. home_folder also serves the recording folder lookup.
 */
#include "state/config_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "json/utf8.hpp"
#include "state/os_error.hpp"

namespace brivex::state::session {

namespace {

constexpr mode_t kFolderMode = 0777;  // the umask decides what is left of it

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p; returns 0 or the errno of the first component that could not be made.
int create_folders(const std::filesystem::path& folder) {
  // Recursion stops at the first existing ancestor: with /home/u/.config present, only the
  // application's folder is made.
  if (is_folder(folder)) return 0;
  const std::filesystem::path parent = folder.parent_path();
  // The root's parent is itself, which ends the recursion there.
  if (!parent.empty() && parent != folder) {
    if (const int error = create_folders(parent); error != 0) return error;
  }
  if (::mkdir(folder.c_str(), kFolderMode) == 0) return 0;
  const int error = errno;
  // Another process may have made it meanwhile; only a folder counts as success.
  if (error == EEXIST && is_folder(folder)) return 0;
  return error;
}

// "auth" with profile "dev box" gives "auth-dev_box.json"; no profile gives "auth.json", an empty
// one "auth-.json".
Result<std::filesystem::path> profile_path(std::string_view stem, Profile profile) {
  auto folder = config_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::string name(stem);
  if (profile) {
    name += '-';
    name += sanitize_profile(*profile);
  }
  name += ".json";
  return *folder / name;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  // An empty HOME is treated like an unset one.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; 16384 bytes is then used.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

Result<std::filesystem::path> config_folder() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (auto home = home_folder()) {
    base = *home / ".config";
  } else {
    return std::unexpected("Cannot determine config directory");
  }
  std::filesystem::path folder = base / kConfigFolderName;
  if (const int error = create_folders(folder); error != 0) {
    return std::unexpected("Failed to create config dir: " + os_error_text(error));
  }
  return folder;
}

Result<std::filesystem::path> config_path() {
  auto folder = config_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / kConfigFileName;
}

Result<std::filesystem::path> station_path(Profile profile) {
  return profile_path("station", profile);
}

Result<std::filesystem::path> auth_path(Profile profile) { return profile_path("auth", profile); }

std::string sanitize_profile(std::string_view profile) {
  std::string out;
  out.reserve(profile.size());
  std::size_t at = 0;
  while (at < profile.size()) {
    const char c = profile[at];
    // Anything else, '/' included, becomes '_', so a profile can never add a path component: "a/b"
    // gives "a_b".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += keep ? c : '_';
    const std::size_t length = json::utf8_sequence_length(profile, at);
    // A multi-byte character yields one '_' and is skipped whole, so "é" gives "_"; a length of 0
    // marks a byte that is not UTF-8, skipped alone.
    at += length == 0 ? 1 : length;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return json::utf8_lossy(path.native()); }

}  // namespace brivex::state::session
