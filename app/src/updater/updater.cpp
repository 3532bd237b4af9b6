#include "updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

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

// A folder only this user can enter, removed with its contents when the download is done with.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, std::string> create(const std::filesystem::path& parent) {
    auto base = parent;
    if (base.empty()) {
      const char* tmpdir = std::getenv("TMPDIR");
      base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    std::string pattern = (base / "brivex-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("cannot create a private folder for the download in " + base.string() + ": " +
                             os_error_text(errno));
    }
    return PrivateFolder(pattern);
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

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
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) {
    return std::unexpected(key.error());
  }
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) {
    return std::unexpected(signature.error());
  }

  auto folder = PrivateFolder::create(options.temp_dir);
  if (!folder) {
    return std::unexpected(folder.error());
  }
  auto package_path = folder->path() / (kind == InstallKind::Debian ? "package.deb" : "package.AppImage");
  OpenFile package(::open(package_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (package.get() < 0) {
    return std::unexpected("cannot create the download file " + package_path.string() + ": " + os_error_text(errno));
  }
  if (auto downloaded = https_download(update.url, options.ca_bundle, package_limits(), package.get()); !downloaded) {
    return std::unexpected(downloaded.error());
  }
  if (auto verified = verify_minisign(*key, *signature, package.get()); !verified) {
    return std::unexpected(verified.error());
  }

  if (kind == InstallKind::AppImage) {
    return install_appimage(package.get(), *options.installation.appimage);
  }
  return install_debian(package_path, options.debian_install_command);
}

}  // namespace brivex_studio_lib::updater
