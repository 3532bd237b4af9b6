#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/debian_package.hpp"
#include "updater/https_client.hpp"
#include "updater/minisign.hpp"
#include "updater/os_error.hpp"
#include "updater/package_install.hpp"
#include "updater/release_manifest.hpp"
#include "updater/semantic_version.hpp"

namespace brivex_studio_lib::updater {
namespace {

HttpsLimits manifest_limits() {
  HttpsLimits limits;
  limits.connect_timeout = std::chrono::seconds(10);
  limits.total_timeout = std::chrono::seconds(60);
  limits.stall_time = std::chrono::seconds(30);
  limits.max_bytes = 1 << 20;
  return limits;
}

// A release package is tens of megabytes; slow links are tolerated as long as data keeps coming.
HttpsLimits package_limits() {
  HttpsLimits limits;
  limits.connect_timeout = std::chrono::seconds(10);
  limits.total_timeout = std::chrono::minutes(30);
  limits.stall_time = std::chrono::seconds(60);
  limits.stall_bytes_per_second = 1024;
  limits.max_bytes = std::uint64_t{2} << 30;
  return limits;
}

// The download lives in a sealed memory file rather than on disk: once sealed, no process can
// change its bytes, so what is verified is exactly what the installer reads, even when the
// installer (root, behind pkexec) reopens it by path while this user's other processes run.
class PackageMemory {
 public:
  static std::expected<PackageMemory, std::string> create() {
    int fd = ::memfd_create("brivex-update", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
      return std::unexpected("cannot hold the update package in memory: " + os_error_text(errno));
    }
    return PackageMemory(fd);
  }
  PackageMemory(PackageMemory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PackageMemory(const PackageMemory&) = delete;
  PackageMemory& operator=(const PackageMemory&) = delete;
  PackageMemory& operator=(PackageMemory&&) = delete;
  ~PackageMemory() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

  // After this the contents can neither be written, truncated nor grown, and the seals removed.
  std::expected<void, std::string> seal() const {
    if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      return std::unexpected("cannot seal the downloaded update package: " + os_error_text(errno));
    }
    return {};
  }

  // A path that any process allowed to read this process's descriptors (root included) can open
  // for the same sealed bytes; valid while this object lives.
  std::filesystem::path path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
  }

 private:
  explicit PackageMemory(int fd) : fd_(fd) {}
  int fd_;
};

// `what` names the version in the error texts.
std::expected<void, std::string> check_newer(const std::string& version, const std::string& current_version,
                                             std::string_view what) {
  auto candidate = SemanticVersion::parse(version);
  if (!candidate) {
    return std::unexpected(std::string(what) + ": " + candidate.error());
  }
  auto current = SemanticVersion::parse(current_version);
  if (!current) {
    return std::unexpected("the running version: " + current.error());
  }
  if (*candidate <= *current) {
    return std::unexpected(std::string(what) + " " + version + " is not newer than the running version " +
                           current_version);
  }
  return {};
}

// The signature covers the file, not the version the manifest claims for it, and dpkg accepts
// downgrades: an older signed package offered under a newer version would otherwise be installed.
std::expected<void, std::string> check_debian_package_version(int package_fd, const std::string& offered_version,
                                                              const std::string& current_version) {
  auto version = read_debian_package_version(package_fd);
  if (!version) {
    return std::unexpected(version.error());
  }
  if (*version != offered_version) {
    return std::unexpected("the update package is version " + *version + ", not the offered version " +
                           offered_version);
  }
  return check_newer(*version, current_version, "the update package's version");
}

// Neither the manifest's version nor its platform key is signed; the release's trusted comment,
// "briVex VERSION PLATFORM FILE" as the release script writes it, is. Without this an older
// signed release, or a package of another kind, could be offered under any version and key.
std::expected<void, std::string> check_signed_release(const std::string& trusted_comment, const UpdateInfo& update,
                                                      InstallKind kind) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= trusted_comment.size();) {
    const auto end = std::min(trusted_comment.find(' ', at), trusted_comment.size());
    fields.push_back(trusted_comment.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 4 || fields[0] != "briVex" ||
      std::any_of(fields.begin(), fields.end(), [](const std::string& field) { return field.empty(); })) {
    return std::unexpected("the update signature's trusted comment is not \"briVex VERSION PLATFORM FILE\": " +
                           trusted_comment);
  }
  const auto& version = fields[1];
  const auto& platform = fields[2];
  if (version != update.version) {
    return std::unexpected("the update package is signed as version " + version + ", not the offered version " +
                           update.version);
  }
  if (!update.target.empty() && platform != update.target) {
    return std::unexpected("the update package is signed for platform " + platform + ", not for the chosen platform " +
                           update.target);
  }
  // A top-level package names no key: the signed one must still be one this installation takes.
  const auto keys = platform_keys(kind);
  if (std::find(keys.begin(), keys.end(), platform) == keys.end()) {
    std::string taken;
    for (const auto& key : keys) {
      taken += (taken.empty() ? "" : " or ") + key;
    }
    return std::unexpected("the update package is signed for platform " + platform +
                           ", which this installation does not take (" + taken + ")");
  }
  return {};
}

}  // namespace

std::expected<std::optional<UpdateInfo>, std::string> check(const UpdaterSettings& settings,
                                                            const UpdaterOptions& options) {
  if (settings.endpoints.empty()) {
    return std::unexpected("no update endpoint is configured");
  }
  auto current = SemanticVersion::parse(options.current_version);
  if (!current) {
    return std::unexpected("the running version: " + current.error());
  }
  std::string last_error;
  for (const auto& endpoint : settings.endpoints) {
    auto text = https_get(endpoint, options.ca_bundle, manifest_limits());
    if (!text) {
      last_error = text.error();
      continue;
    }
    auto manifest = ReleaseManifest::parse(*text);
    if (!manifest) {
      return std::unexpected(manifest.error());
    }
    auto offered = SemanticVersion::parse(manifest->version);
    if (!offered) {
      return std::unexpected("the release manifest's version: " + offered.error());
    }
    if (*offered <= *current) {
      return std::optional<UpdateInfo>();
    }
    auto selected = manifest->select(platform_keys(detect_install_kind(options.installation)));
    if (!selected) {
      return std::unexpected(selected.error());
    }
    auto& [target, package] = *selected;
    if (!is_https_url(package.url)) {
      return std::unexpected("the release manifest's package address is not an https address: " + package.url);
    }
    return UpdateInfo{manifest->version, options.current_version, manifest->pub_date, manifest->notes,
                      target,            package.url,             package.signature};
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> download_and_install(const UpdaterSettings& settings, const UpdaterOptions& options,
                                                      const UpdateInfo& update) {
  auto kind = detect_install_kind(options.installation);
  if (kind == InstallKind::Other) {
    return std::unexpected(
        "this installation cannot be updated in place: it is neither an AppImage nor the Debian package");
  }
  // An AppImage carries no version a reader could check: the signed, offered version must be newer.
  if (kind == InstallKind::AppImage) {
    if (auto newer = check_newer(update.version, options.current_version, "the offered version"); !newer) {
      return std::unexpected(newer.error());
    }
  }
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) {
    return std::unexpected(key.error());
  }
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) {
    return std::unexpected(signature.error());
  }

  auto package = PackageMemory::create();
  if (!package) {
    return std::unexpected(package.error());
  }
  if (auto downloaded = https_download(update.url, options.ca_bundle, package_limits(), package->get()); !downloaded) {
    return std::unexpected(downloaded.error());
  }
  // Sealed before verifying, so nothing written after the check can reach the installer.
  if (auto sealed = package->seal(); !sealed) {
    return std::unexpected(sealed.error());
  }
  if (auto verified = verify_minisign(*key, *signature, package->get()); !verified) {
    return std::unexpected(verified.error());
  }
  if (auto release = check_signed_release(signature->trusted_comment, update, kind); !release) {
    return std::unexpected(release.error());
  }

  if (kind == InstallKind::AppImage) {
    return install_appimage(package->get(), *options.installation.appimage);
  }
  if (auto allowed = check_debian_package_version(package->get(), update.version, options.current_version);
      !allowed) {
    return std::unexpected(allowed.error());
  }
  return install_debian(package->path(), options.debian_install_command);
}

}  // namespace brivex_studio_lib::updater
