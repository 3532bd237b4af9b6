/*
 * Tests UpdaterBridge, which answers the two plugin:updater commands as JSON text, against the
 * shared HTTPS test server. The Bridge fixture configures an AppImage installation at installed().
 * publish_release serves a signed package and rewrites latest.json to offer only that version. The
 * tests show that check answers an update object or null, and that download_and_install installs
 * what an earlier check on the same bridge offered, or checks first when there was none. They also
 * show that failures come back as error text.
 */
#include "updater/updater_bridge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "update_server_fixture.hpp"
#include "updater/minisign.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::read_bytes;
using brivex_updater_test::UpdateServerTest;
using brivex_updater_test::write_bytes;

constexpr const char* kCheck = "plugin:updater|check";
constexpr const char* kInstall = "plugin:updater|download_and_install";

class Bridge : public UpdateServerTest {
 protected:
  std::filesystem::path installed() const { return installed_folder() / "briVex.AppImage"; }

  // Each call makes a new bridge, so a check made earlier stays with the bridge it was made on.
  UpdaterBridge bridge() const { return UpdaterBridge(settings(), options(InstallKind::AppImage, installed())); }

  // The package and its manifest entry share the version, and the manifest lists only the AppImage
  // key, replacing whatever manifest was served before.
  void publish_release(const std::string& version, const std::string& bytes) const {
    auto signature = publish_package("releases/briVex-" + version + ".AppImage", bytes, false, nullptr,
                                     {version, "linux-x86_64-appimage"});
    server_->put("app/latest.json",
                 platforms_manifest(version, {{"linux-x86_64-appimage",
                                               {server_->https_url("/releases/briVex-" + version + ".AppImage"),
                                                signature}}}));
  }
};

TEST_F(Bridge, CheckAnswersTheUpdateObjectOrNull) {
  publish_release("0.3.0", "new");
  auto updater = bridge();
  // A newer 0.3.0 yields version, currentVersion, date and body; the last two come from the
  // manifest's pub_date and notes.
  auto answer = updater.invoke(kCheck, "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer),
            (nlohmann::json{{"version", "0.3.0"},
                            {"currentVersion", "0.2.1"},
                            {"date", "2026-12-01T10:00:00Z"},
                            {"body", "Release notes"}}));

  // A manifest without notes or date answers null for those fields, and empty arguments are
  // accepted like {}.
  server_->put("app/latest.json", R"({"version": "0.3.0", "url": "https://h/p", "signature": "s"})");
  auto bare = updater.invoke(kCheck, "");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(nlohmann::json::parse(*bare),
            (nlohmann::json{{"version", "0.3.0"}, {"currentVersion", "0.2.1"}, {"date", nullptr}, {"body", nullptr}}));

  // A release equal to the current 0.2.1 is no update, so check answers the JSON literal null.
  publish_release("0.2.1", "same");
  auto none = updater.invoke(kCheck, "{}");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "null");
}

TEST_F(Bridge, DownloadAndInstallInstallsWhatTheCheckOffered) {
  write_bytes(installed(), "old");
  ::chmod(installed().c_str(), 0755);
  publish_release("0.3.0", "release 0.3.0");
  auto updater = bridge();
  auto offered = updater.invoke(kCheck, "{}");
  ASSERT_TRUE(offered) << offered.error();
  // A newer release published after the check is not what the operator agreed to.
  publish_release("0.4.0", "release 0.4.0");
  // Success answers null, and the installed file holds the checked 0.3.0 package, not the 0.4.0
  // that the manifest now offers.
  auto installed_answer = updater.invoke(kInstall, "{}");
  ASSERT_TRUE(installed_answer) << installed_answer.error();
  EXPECT_EQ(*installed_answer, "null");
  EXPECT_EQ(read_bytes(installed()), "release 0.3.0");
}

TEST_F(Bridge, DownloadAndInstallWithoutACheckChecksFirst) {
  write_bytes(installed(), "old");
  publish_release("0.3.0", "release 0.3.0");
  auto updater = bridge();
  auto answer = updater.invoke(kInstall, "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_bytes(installed()), "release 0.3.0");

  publish_release("0.2.1", "same");
  // A fresh bridge has made no check, so its install checks first and finds only 0.2.1, which is
  // not newer.
  auto fresh = bridge();
  auto nothing = fresh.invoke(kInstall, "{}");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "no newer release is available");
}

TEST_F(Bridge, FailuresComeBackAsErrorText) {
  auto updater = bridge();
  struct Case {
    const char* command;
    const char* arguments;
    std::string error;
  };
  // Arguments that are a JSON array and arguments that do not parse give the same error.
  const Case cases[] = {
      {"plugin:updater|install", "{}", "unknown updater command plugin:updater|install"},
      {kCheck, "[1]", "invalid arguments for plugin:updater|check: expected a JSON object"},
      {kCheck, "{", "invalid arguments for plugin:updater|check: expected a JSON object"},
  };
  for (const auto& c : cases) {
    auto answer = updater.invoke(c.command, c.arguments);
    ASSERT_FALSE(answer) << c.command << " " << c.arguments;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(UpdaterBridge::handles(kCheck));
  EXPECT_TRUE(UpdaterBridge::handles(kInstall));
  EXPECT_FALSE(UpdaterBridge::handles("plugin:process|restart"));

  // Manifest errors from the server reach the caller unchanged.
  server_->put("app/latest.json", "not json");
  auto failed = updater.invoke(kCheck, "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the release manifest is not valid JSON");
}

TEST_F(Bridge, DefaultSettingsComeFromTheBuild) {
  UpdaterSettings defaults;
  // The expected values come from build macros, and the default key must also parse as a minisign
  // key.
  EXPECT_EQ(defaults.endpoints, std::vector<std::string>{BRIVEX_EXPECTED_UPDATE_ENDPOINT});
  EXPECT_EQ(defaults.pubkey, BRIVEX_EXPECTED_UPDATE_PUBKEY);
  EXPECT_EQ(defaults.pubkey.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(defaults.pubkey));
  EXPECT_EQ(UpdaterOptions{}.current_version, "0.2.1");
}

}  // namespace
}  // namespace brivex_studio_lib::updater
