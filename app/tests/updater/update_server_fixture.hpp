/*
 * Sets up, once per test suite, an HTTPS test server and two minisign key pairs held in static
 * optionals, and gives each test a fresh temporary folder laid out as an installation.
 * SetUpTestSuite must run before SetUp, which asserts that the statics exist; TearDownTestSuite
 * drops them. settings() points the updater at the server with our public key, and options()
 * describes an AppImage, Debian or loose installation inside the test folder. The static helpers
 * serve signed packages and build manifest JSON for the server to answer.
 */
#pragma once

// One HTTPS test server and one fresh minisign key pair per test program, plus the installation
// facts of a dummy AppImage (its file and its mount holding the executable), a dummy
// Debian-packaged executable and a loose one.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "https_test_server.hpp"
#include "minisign_cli.hpp"
#include "updater/updater.hpp"

namespace brivex_updater_test {

// What a package is signed as, in the trusted comment the release script writes.
struct SignedAs {
  // The defaults are the version newer than the current 0.2.1 that options() sets, and the
  // AppImage platform key.
  std::string version = "0.3.0";
  std::string platform = "linux-x86_64-appimage";
};

class UpdateServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The keys folder is created first because both key pairs are generated inside it.
    keys_folder_.emplace();
    auto server = brivex_test::HttpsTestServer::start();
    ASSERT_TRUE(server) << server.error();
    // The server is moved into the static so it keeps running for every test in the suite.
    server_.emplace(std::move(*server));
    auto ours = MinisignKeyPair::generate(keys_folder_->path() / "ours");
    ASSERT_TRUE(ours) << ours.error();
    auto theirs = MinisignKeyPair::generate(keys_folder_->path() / "theirs");
    ASSERT_TRUE(theirs) << theirs.error();
    ours_.emplace(*ours);
    theirs_.emplace(*theirs);
  }

  static void TearDownTestSuite() {
    server_.reset();
    keys_folder_.reset();
  }

  void SetUp() override {
    // A failed suite setup leaves these empty; asserting here stops each test before it
    // dereferences them.
    ASSERT_TRUE(server_ && ours_ && theirs_);
    std::filesystem::create_directories(installed_folder());
    std::filesystem::create_directories(folder_.path() / "dpkg-info");
    // The dpkg list file holds the packaged executable's path, so only the Debian installation's
    // executable appears in it.
    write_bytes(folder_.path() / "dpkg-info" / "brivex-studio.list", packaged_executable().string() + "\n");
    write_bytes(packaged_executable(), "packaged");
    write_bytes(loose_executable(), "loose");
    write_bytes(installed_folder() / "briVex.AppImage", "installed AppImage");
    std::filesystem::create_directories(mounted_executable().parent_path());
    write_bytes(mounted_executable(), "mounted");
  }

  std::filesystem::path installed_folder() const { return folder_.path() / "Applications"; }
  std::filesystem::path packaged_executable() const { return folder_.path() / "briVex-packaged"; }
  std::filesystem::path loose_executable() const { return folder_.path() / "briVex-loose"; }
  // Where the AppImage runtime mounts the image (APPDIR), and the executable run from it.
  std::filesystem::path appimage_mount() const { return folder_.path() / ".mount_briVex"; }
  std::filesystem::path mounted_executable() const { return appimage_mount() / "usr" / "bin" / "briVex"; }

  brivex_studio_lib::updater::UpdaterSettings settings(const std::string& endpoint = "/app/latest.json") const {
    brivex_studio_lib::updater::UpdaterSettings settings;
    // An endpoint starting with a slash becomes a URL on the test server, e.g. /app/latest.json;
    // anything else is used exactly as given.
    settings.endpoints = {endpoint.starts_with("/") ? server_->https_url(endpoint) : endpoint};
    settings.pubkey = ours_->settings_pubkey();
    return settings;
  }

  brivex_studio_lib::updater::UpdaterOptions options(brivex_studio_lib::updater::InstallKind kind,
                                                     const std::filesystem::path& appimage = {}) const {
    using brivex_studio_lib::updater::InstallKind;
    brivex_studio_lib::updater::UpdaterOptions options;
    options.ca_bundle = server_->ca_bundle();
    options.current_version = "0.2.1";
    options.installation.dpkg_info_dir = folder_.path() / "dpkg-info";
    // Both are cleared first, so Debian and Other installations carry no AppImage or APPDIR
    // whatever UpdaterOptions starts with.
    options.installation.appimage.reset();
    options.installation.appdir.reset();
    // Debian runs the executable listed in dpkg-info and Other the loose one; the AppImage branch
    // below replaces it with the executable inside the mount.
    options.installation.executable = kind == InstallKind::Debian ? packaged_executable() : loose_executable();
    if (kind == InstallKind::AppImage) {
      // An empty appimage argument selects the default image in the Applications folder.
      options.installation.appimage = appimage.empty() ? installed_folder() / "briVex.AppImage" : appimage;
      options.installation.appdir = appimage_mount();
      options.installation.executable = mounted_executable();
    }
    return options;
  }

  // Serves `bytes` at `path` and answers its signature as a manifest carries it (base64).
  static std::string publish_package(const std::string& path, std::string_view bytes, bool legacy = false,
                                     const MinisignKeyPair* signer = nullptr, const SignedAs& signed_as = {}) {
    // relative_path drops the leading slash, so /releases/x and releases/x map to the same file
    // under the server root. The file must be put before it is signed, because signing reads it
    // from there.
    auto local = server_->root() / std::filesystem::path(path).relative_path();
    server_->put(path, bytes);
    // A null signer means our key; the trusted comment is built from signed_as's version and
    // platform and the local file.
    auto signature = (signer != nullptr ? *signer : *ours_)
                         .sign(local, legacy, release_comment(signed_as.version, signed_as.platform, local));
    EXPECT_TRUE(signature) << signature.error();
    // When signing fails the test is already marked failed, and an empty signature is returned.
    return signature ? base64(*signature) : std::string();
  }

  static std::string top_level_manifest(const std::string& version, const std::string& url,
                                        const std::string& signature) {
    return nlohmann::json{{"version", version},
                          {"notes", "Release notes"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"url", url},
                          {"signature", signature}}
        .dump();
  }

  static std::string platforms_manifest(const std::string& version,
                                        const std::map<std::string, std::pair<std::string, std::string>>& entries) {
    // Starting from an empty object keeps platforms a JSON object even when entries is empty.
    nlohmann::json platforms = nlohmann::json::object();
    for (const auto& [key, entry] : entries) {
      platforms[key] = {{"url", entry.first}, {"signature", entry.second}};
    }
    return nlohmann::json{{"version", version},
                          {"notes", "Release notes"},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms", platforms}}
        .dump();
  }

  static std::string random_bytes(std::size_t size, unsigned seed) {
    // The same seed always gives the same bytes; each byte is the low eight bits of one generator
    // output.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
      byte = static_cast<char>(generator());
    }
    return bytes;
  }

  std::vector<std::string> listing(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so tests can compare listings whatever order the directory iterator yields.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Static inline members are shared by every test in the suite, while folder_ is made anew for
  // each test.
  static inline std::optional<TempFolder> keys_folder_;
  static inline std::optional<brivex_test::HttpsTestServer> server_;
  static inline std::optional<MinisignKeyPair> ours_;
  static inline std::optional<MinisignKeyPair> theirs_;
  TempFolder folder_;
};

}  // namespace brivex_updater_test
