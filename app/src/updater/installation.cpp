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
    std::ifstream list(facts.dpkg_info_dir / (facts.debian_package + suffix + ".list"));
    std::string line;
    while (std::getline(list, line)) {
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

}  // namespace

InstallationFacts InstallationFacts::from_environment() {
  InstallationFacts facts;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    facts.appimage = appimage;
  }
  std::error_code error;
  facts.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return facts;
}

InstallKind detect_install_kind(const InstallationFacts& facts) {
  if (facts.appimage) {
    return InstallKind::AppImage;
  }
  if (listed_in_package(facts)) {
    return InstallKind::Debian;
  }
  return InstallKind::Other;
}

std::vector<std::string> platform_keys(InstallKind kind) {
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
