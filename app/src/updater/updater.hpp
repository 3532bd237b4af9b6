#pragma once

// The application updater: asks the update host whether a newer release exists, downloads its
// package, verifies the minisign signature against the compiled-in key and installs it.
//
//   auto found = check(settings, options);            // expected<optional<UpdateInfo>, string>
//   if (found && *found) download_and_install(settings, options, **found);
//
// Both calls block (network, and for a Debian package the administrator prompt): run them off
// the GUI thread. They are safe to call from any thread; nothing is shared between calls.
//
// Transport is HTTPS only, the endpoint and every redirect included. Time-outs: 10 s to connect;
// the manifest request, redirects included, must finish within 60 s and stay under 1 MiB; the
// package download may take up to 30 min but is given up when it moves slower than 1 KiB/s for
// 60 s, and stays under 2 GiB.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "updater/installation.hpp"
#include "updater/settings.hpp"

namespace brivex_studio_lib::updater {

struct UpdaterOptions {
  // CA bundle to trust instead of the system's CA store (tests bring their own CA).
  std::optional<std::filesystem::path> ca_bundle;
  InstallationFacts installation = InstallationFacts::from_environment();
  // The running release, compared with the manifest's version.
  std::string current_version = build::kCurrentVersion;
  // Installs a Debian package; the package path is appended. Run without a shell and without a
  // PATH search: a program of the same name earlier in PATH would receive the administrator's
  // password. dpkg by its absolute path, so the prompt names the real program.
  std::vector<std::string> debian_install_command{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i"};
};

// A newer release offered by the update host.
struct UpdateInfo {
  std::string version;          // the release's version
  std::string current_version;  // the running version
  std::optional<std::string> date;  // the manifest's pub_date
  std::optional<std::string> body;  // the manifest's notes
  std::string target;  // the platform key taken; empty for the manifest's top-level package
  std::string url;
  std::string signature;
};

// Fetches the release manifest from the one configured endpoint and picks the package for this
// installation: "linux-x86_64-appimage" under an AppImage, "linux-x86_64-deb" when the executable
// belongs to the Debian package, then "linux-x86_64", then the manifest's top-level package.
// Answers nothing when the release is not newer than the running version; any problem (network,
// not https, bad certificate, unreadable manifest, bad version, no package for this platform) is
// an error text.
std::expected<std::optional<UpdateInfo>, std::string> check(const UpdaterSettings& settings,
                                                            const UpdaterOptions& options);

// Downloads `update`'s package over HTTPS into a memory file, seals it against any change, and
// verifies it: the signature's key id must be the configured key's, the signature (legacy "Ed"
// over the file, or "ED" over its BLAKE2b-512 hash) and the trusted comment's signature must
// verify, and the trusted comment, "briVex VERSION PLATFORM FILE" as the release script signs it,
// must name `update.version` and `update.target` (for a top-level package, one of this kind's
// platform keys). Only then installs those same sealed bytes for this installation's kind: an
// AppImage, when `update.version` is newer than the running version, is replaced in one rename
// keeping its mode; a Debian package goes through `debian_install_command` with the path
// "/proc/<pid>/fd/<n>" of the sealed file, but only when the control file's Version in those
// sealed bytes equals `update.version` and is newer than the running version; any other kind
// fails before downloading. A package that does not verify is never installed. Nothing is left
// on disk.
std::expected<void, std::string> download_and_install(const UpdaterSettings& settings, const UpdaterOptions& options,
                                                      const UpdateInfo& update);

}  // namespace brivex_studio_lib::updater
