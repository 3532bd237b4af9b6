/*
 * Decides how the running program was installed and which release-manifest keys fit it.
 * from_environment gathers the paths, and detect_install_kind checks first for a file of the
 * Debian package, then for an AppImage mount. platform_keys turns the result into keys built on
 * the processor name fixed at compile time.
 */
#include "updater/installation.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace brivex_studio_lib::updater {
namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#elif defined(__arm__)
constexpr const char* kArch = "armv7";
#else
#error "unknown processor: add its release-manifest name"
#endif

// When resolving fails, the path is used as given, so the comparisons still run.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

// dpkg lists each package's files in <package>.list, or <package>:<arch>.list on multi-arch systems.
bool listed_in_package(const InstallationFacts& facts) {
  if (facts.executable.empty()) {
    return false;
  }
  auto executable = resolved(facts.executable);
  for (const auto& suffix : {std::string(), std::string(":amd64"), std::string(":arm64"), std::string(":i386"),
                             std::string(":armhf"), std::string(":all")}) {
    // A list that does not exist gives a failed stream and no lines.
    std::ifstream list(facts.dpkg_info_dir / (facts.debian_package + suffix + ".list"));
    std::string line;
    while (std::getline(list, line)) {
      // Comparing file names first avoids resolving most lines. A match still needs the same text
      // or the same resolved path.
      if (line.empty() || std::filesystem::path(line).filename() != executable.filename()) {
        continue;
      }
      if (line == facts.executable.string() || resolved(line) == executable) {
        return true;
      }
    }
  }
  return false;
}

// APPIMAGE and APPDIR are inherited by every child of an AppImage program, so they only say that
// this program is an AppImage when the running executable lies inside the mounted image.
bool runs_from_appimage(const InstallationFacts& facts) {
  if (!facts.appimage || !facts.appdir || facts.executable.empty()) {
    return false;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(*facts.appimage, error) ||
      !std::filesystem::is_directory(*facts.appdir, error)) {
    return false;
  }
  auto mount = resolved(*facts.appdir);
  auto executable = resolved(facts.executable);
  // A mount at the root would make every absolute executable count as inside.
  if (!mount.is_absolute() || !executable.is_absolute() || mount == mount.root_path()) {
    return false;
  }
  auto inside = executable.lexically_relative(mount);
  // Mount /tmp/.mount_x with executable /tmp/.mount_x/usr/bin/app gives usr/bin/app, which is
  // inside. /usr/bin/app gives ../../usr/bin/app, and the mount itself gives ".", both outside.
  return !inside.empty() && *inside.begin() != ".." && *inside.begin() != ".";
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
    return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

InstallationFacts InstallationFacts::from_environment() {
  InstallationFacts facts;
  facts.appimage = environment_path("APPIMAGE");
  facts.appdir = environment_path("APPDIR");
  std::error_code error;
  // When the link cannot be read, executable stays empty and both checks fail, giving Other.
  facts.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return facts;
}

InstallKind detect_install_kind(const InstallationFacts& facts) {
  if (listed_in_package(facts)) {
    return InstallKind::Debian;
  }
  if (runs_from_appimage(facts)) {
    return InstallKind::AppImage;
  }
  return InstallKind::Other;
}

std::vector<std::string> platform_keys(InstallKind kind) {
  // On x86_64, a Debian install yields linux-x86_64-deb, then linux-x86_64.
  std::string base = std::string("linux-") + kArch;
  switch (kind) {
    case InstallKind::AppImage:
      return {base + "-appimage", base};
    case InstallKind::Debian:
      return {base + "-deb", base};
    case InstallKind::Other:
      break;
  }
  return {base};
}

}  // namespace brivex_studio_lib::updater
