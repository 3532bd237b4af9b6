// scripts/release.sh with a throw-away key: its manifest, served by the local HTTPS host, is
// offered by the updater's check and its package verified and handed over by download_and_install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "https_test_server.hpp"
#include "minisign_cli.hpp"
#include "updater/updater.hpp"

namespace {

namespace updater = brivex_studio_lib::updater;
using brivex_updater_test::read_bytes;
using brivex_updater_test::TempFolder;
using brivex_updater_test::write_bytes;

const std::filesystem::path kDeb = BRIVEX_DEB_FILE;
const std::string kSource = BRIVEX_SOURCE_DIR;

// Runs release.sh with `arguments` (already quoted); its combined output and exit status.
std::pair<std::string, int> release(const std::string& arguments) {
  std::string out;
  FILE* pipe = popen(("bash '" + kSource + "/scripts/release.sh' " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST(Release, ItsManifestIsOfferedAndItsPackageVerifiedByTheUpdater) {
  TempFolder folder;
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  auto other_keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "other");
  ASSERT_TRUE(other_keys) << other_keys.error();
  auto server = brivex_test::HttpsTestServer::start();
  ASSERT_TRUE(server) << server.error();
  const auto out = folder.path() / "out";

  auto [log, status] = release("--skip-build --build-dir '" BRIVEX_BUILD_DIR "' --key " +
                               quoted(keys->secret_file()) + " --base-url " +
                               server->https_url("/releases/") + " --out " + quoted(out) +
                               " --notes 'Notes with \"quotes\" and a line\nbreak'");
  ASSERT_EQ(status, 0) << log;
  const auto name = kDeb.filename().string();
  EXPECT_TRUE(read_bytes(out / name) == read_bytes(kDeb)) << "the released package is not the built one";
  ASSERT_TRUE(std::filesystem::exists(out / (name + ".minisig")));

  const auto manifest = nlohmann::json::parse(read_bytes(out / "latest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << read_bytes(out / "latest.json");
  EXPECT_EQ(manifest.value("version", ""), BRIVEX_PROJECT_VERSION);
  EXPECT_EQ(manifest.value("notes", ""), "Notes with \"quotes\" and a line\nbreak");
  EXPECT_TRUE(std::regex_match(manifest.value("pub_date", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << manifest.dump(2);
  ASSERT_TRUE(manifest.contains("platforms")) << manifest.dump(2);
  ASSERT_EQ(manifest["platforms"].size(), 1u) << manifest.dump(2);
  const auto& entry = manifest["platforms"]["linux-x86_64-deb"];
  EXPECT_EQ(entry.value("url", ""), server->https_url("/releases/" + name));
  EXPECT_EQ(entry.value("signature", ""),
            brivex_updater_test::base64(read_bytes(out / (name + ".minisig"))));

  // Published as the update host would: the manifest at /app/latest.json, the package beside.
  server->put("app/latest.json", read_bytes(out / "latest.json"));
  server->put("releases/" + name, read_bytes(out / name));

  updater::UpdaterSettings settings;
  settings.endpoints = {server->https_url("/app/latest.json")};
  settings.pubkey = keys->settings_pubkey();
  updater::UpdaterOptions options;
  options.ca_bundle = server->ca_bundle();
  options.current_version = "0.2.0";
  std::filesystem::create_directories(folder.path() / "dpkg-info");
  write_bytes(folder.path() / "briVex", "older");
  write_bytes(folder.path() / "dpkg-info" / "brivex-studio.list",
              (folder.path() / "briVex").string() + "\n");
  options.installation.appimage.reset();
  options.installation.executable = folder.path() / "briVex";
  options.installation.dpkg_info_dir = folder.path() / "dpkg-info";
  const auto installer = folder.path() / "installer";
  write_bytes(installer,
              "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\ncat \"$last\" > \"$(dirname \"$0\")/received\"\n");
  ::chmod(installer.c_str(), 0700);
  options.debian_install_command = {installer.string(), "-i"};

  auto offered = updater::check(settings, options);
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value()) << "the release was not offered to 0.2.0";
  const auto& update = **offered;
  EXPECT_EQ(update.version, BRIVEX_PROJECT_VERSION);
  EXPECT_EQ(update.target, "linux-x86_64-deb");
  EXPECT_EQ(update.body, std::optional<std::string>("Notes with \"quotes\" and a line\nbreak"));

  auto installed = updater::download_and_install(settings, options, update);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(read_bytes(folder.path() / "received") == read_bytes(kDeb))
      << "the installer did not get the released package";

  // A build that trusts another key refuses the same release.
  std::filesystem::remove(folder.path() / "received");
  settings.pubkey = other_keys->settings_pubkey();
  auto refused = updater::download_and_install(settings, options, update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update package was signed with key " + keys->key_id() +
                                 ", not with the update key " + other_keys->key_id());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "received"));
}

TEST(Release, RefusesWhatWouldMakeABrokenRelease) {
  TempFolder folder;
  auto keys = brivex_updater_test::MinisignKeyPair::generate(folder.path() / "keys");
  ASSERT_TRUE(keys) << keys.error();
  std::filesystem::create_directories(folder.path() / "empty-build");
  const auto out = folder.path() / "out";
  const std::string build = " --skip-build --build-dir '" BRIVEX_BUILD_DIR "'";
  const std::string key = " --key " + quoted(keys->secret_file());
  const std::string url = " --base-url https://updates.example.invalid/releases";
  const std::string to = " --out " + quoted(out);
  struct Case {
    const char* what;
    std::string arguments;
    std::string error;
  };
  const Case cases[] = {
      {"no key", build + url + to, "release: --key SECRET_KEY is required"},
      {"missing key", build + " --key " + quoted(folder.path() / "none.sec") + url + to,
       "release: no secret key at " + (folder.path() / "none.sec").string()},
      {"plain http", build + key + " --base-url http://updates.example.invalid" + to,
       "release: --base-url must be one https address, not 'http://updates.example.invalid'"},
      {"no build", " --skip-build --build-dir " + quoted(folder.path() / "empty-build") + key + url + to,
       "release: no configured build in " + (folder.path() / "empty-build").string()},
      {"key in the repository", build + " --key '" + kSource + "/README.md'" + url + to,
       "release: the secret key must live outside the repository, not at " +
           std::filesystem::canonical(kSource + "/README.md").string()},
  };
  for (const auto& c : cases) {
    auto [log, status] = release(c.arguments);
    EXPECT_NE(status, 0) << c.what;
    EXPECT_NE(log.find(c.error), std::string::npos) << c.what << ": " << log;
    EXPECT_FALSE(std::filesystem::exists(out / "latest.json")) << c.what;
  }
}

}  // namespace
