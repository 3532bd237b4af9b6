#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brivex_studio_lib::updater {

// How the running program was installed, which decides both the release entry it takes and how
// the package is put in place.
enum class InstallKind {
  AppImage,  // the executable runs from the mount of the AppImage file that APPIMAGE names
  Debian,    // the executable is a file of the installed Debian package, whatever the environment
  Other,     // anything else: updates are offered but cannot be installed
};

// The facts the updater reads from its surroundings, gathered in one place so tests can state them.
struct InstallationFacts {
  std::optional<std::filesystem::path> appimage;  // $APPIMAGE when set and not empty
  std::filesystem::path executable;               // the running executable
  std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
  std::string debian_package = "brivex-studio";
  std::optional<std::filesystem::path> appdir = std::nullopt;  // $APPDIR when set and not empty: the AppImage's mount

  // APPIMAGE, APPDIR and /proc/self/exe of this process.
  static InstallationFacts from_environment();
};

InstallKind detect_install_kind(const InstallationFacts& facts);

// Release-manifest platform keys to try, best first: the kind's own key, then the plain one.
std::vector<std::string> platform_keys(InstallKind kind);

}  // namespace brivex_studio_lib::updater
