/*
 * Tests check, the update query, against the HTTPS test server that UpdateServerTest runs, where
 * each case puts a manifest at a path and then calls check with the fixture's settings and options
 * for one installation kind. The result is an expected whose error is a message and whose value is
 * an optional update, present only when the manifest's version is newer than the running 0.2.1.
 * The tests pin which platform key each kind chooses, version ordering, the https-only rule for
 * the endpoint, redirects and package address, certificate trust, and the exact error texts for
 * bad manifests and unreachable servers.
 */
#include <gtest/gtest.h>

#include "update_server_fixture.hpp"
#include "updater/updater.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::UpdateServerTest;

class Check : public UpdateServerTest {};

// An AppImage prefers the -appimage key and a Debian install the -deb key, each falling back to
// the generic linux-x86_64 entry; other kinds take only the generic one. A manifest with a
// top-level package serves every kind with an empty target. No case chooses the linux-aarch64
// entry.
TEST_F(Check, NewerReleaseIsOfferedInBothManifestFormsForEachInstallation) {
  auto all_platforms = platforms_manifest("0.3.0", {{"linux-x86_64-appimage", {"https://h/a.AppImage", "sig-a"}},
                                                    {"linux-x86_64-deb", {"https://h/b.deb", "sig-d"}},
                                                    {"linux-x86_64", {"https://h/c.tar.gz", "sig-g"}},
                                                    {"linux-aarch64", {"https://h/arm", "sig-arm"}}});
  auto generic_only = platforms_manifest("0.3.0", {{"linux-x86_64", {"https://h/c.tar.gz", "sig-g"}}});
  auto top_level = top_level_manifest("0.3.0", "https://h/top", "sig-top");
  struct Case {
    const char* what;
    InstallKind kind;
    std::string manifest;
    std::string target;
    std::string url;
    std::string signature;
  };
  const Case cases[] = {
      {"AppImage, platforms", InstallKind::AppImage, all_platforms, "linux-x86_64-appimage", "https://h/a.AppImage",
       "sig-a"},
      {"Debian, platforms", InstallKind::Debian, all_platforms, "linux-x86_64-deb", "https://h/b.deb", "sig-d"},
      {"other, platforms", InstallKind::Other, all_platforms, "linux-x86_64", "https://h/c.tar.gz", "sig-g"},
      {"AppImage, generic entry only", InstallKind::AppImage, generic_only, "linux-x86_64", "https://h/c.tar.gz",
       "sig-g"},
      {"Debian, generic entry only", InstallKind::Debian, generic_only, "linux-x86_64", "https://h/c.tar.gz",
       "sig-g"},
      {"AppImage, top level", InstallKind::AppImage, top_level, "", "https://h/top", "sig-top"},
      {"Debian, top level", InstallKind::Debian, top_level, "", "https://h/top", "sig-top"},
      {"other, top level", InstallKind::Other, top_level, "", "https://h/top", "sig-top"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same manifest path, so the cases run one after another against one
    // server.
    server_->put("app/latest.json", c.manifest);
    auto found = check(settings(), options(c.kind));
    ASSERT_TRUE(found) << c.what << ": " << found.error();
    // found is an expected holding an optional: the first assertion checks the request worked, the
    // second that an update was offered.
    ASSERT_TRUE(*found) << c.what;
    const auto& update = **found;
    EXPECT_EQ(update.version, "0.3.0") << c.what;
    EXPECT_EQ(update.current_version, "0.2.1") << c.what;
    EXPECT_EQ(update.date, "2026-12-01T10:00:00Z") << c.what;
    EXPECT_EQ(update.body, "Release notes") << c.what;
    EXPECT_EQ(update.target, c.target) << c.what;
    EXPECT_EQ(update.url, c.url) << c.what;
    EXPECT_EQ(update.signature, c.signature) << c.what;
  }
}

// Equal, build-metadata, pre-release and older versions are all not newer than 0.2.1 in both
// manifest forms: '0.2.1+rebuild.2' shows build metadata is ignored, and '0.2.1-rc.1' that a
// pre-release ranks below its release.
TEST_F(Check, SameOrOlderReleaseIsNotOffered) {
  for (const char* version : {"0.2.1", "0.2.1+rebuild.2", "0.2.1-rc.1", "0.2.0", "0.1.99"}) {
    for (bool platforms : {false, true}) {
      server_->put("app/latest.json", platforms ? platforms_manifest(version, {{"linux-x86_64", {"https://h/p", "s"}}})
                                                : top_level_manifest(version, "https://h/p", "s"));
      auto found = check(settings(), options(InstallKind::AppImage));
      ASSERT_TRUE(found) << version << ": " << found.error();
      EXPECT_FALSE(*found) << version << " was offered over 0.2.1";
    }
  }
}

TEST_F(Check, OnlyHttpsIsSpoken) {
  // Every refused address would serve a valid, newer manifest, so only the transport is at fault.
  auto newer = top_level_manifest("0.3.0", "https://h/p", "s");
  server_->put("app/latest.json", newer);
  server_->put("moved/latest.json", newer);
  server_->put("plain/latest.json", newer);
  // plain redirects to an http address, moved to the https manifest and loop to itself, so each
  // endpoint exercises one redirect rule.
  server_->redirect("/plain/latest.json", server_->http_url("/app/latest.json"));
  server_->redirect("/moved/latest.json", server_->https_url("/app/latest.json"));
  server_->redirect("/loop/latest.json", server_->https_url("/loop/latest.json"));

  auto followed = check(settings("/moved/latest.json"), options(InstallKind::AppImage));
  ASSERT_TRUE(followed) << followed.error();
  ASSERT_TRUE(*followed) << "an https redirect is followed";

  struct Case {
    std::string endpoint;
    std::string error;
  };
  const Case cases[] = {
      {server_->http_url("/app/latest.json"),
       "the update address is not an https address: " + server_->http_url("/app/latest.json")},
      {server_->https_url("/plain/latest.json"),
       "the update server redirected to an address that is not https: " + server_->http_url("/app/latest.json")},
      {"ftp://127.0.0.1/app/latest.json", "the update address is not an https address: ftp://127.0.0.1/app/latest.json"},
      {"file:///etc/hostname", "the update address is not an https address: file:///etc/hostname"},
      {"https://", "the update address is not an https address: https://"},
      {server_->https_url("/loop/latest.json"), "the update server redirected more than 5 times"},
      {server_->https_url("/missing/latest.json"),
       "the update server answered HTTP 404 for " + server_->https_url("/missing/latest.json")},
  };
  for (const auto& c : cases) {
    auto found = check(settings(c.endpoint), options(InstallKind::AppImage));
    ASSERT_FALSE(found) << c.endpoint << " was accepted";
    EXPECT_EQ(found.error(), c.error);
  }

  // Even with a newer version and an https manifest, an http package address makes check fail
  // before anything is downloaded.
  server_->put("app/latest.json", top_level_manifest("0.3.0", server_->http_url("/p"), "s"));
  auto http_package = check(settings(), options(InstallKind::AppImage));
  ASSERT_FALSE(http_package);
  EXPECT_EQ(http_package.error(),
            "the release manifest's package address is not an https address: " + server_->http_url("/p"));
}

// Dropping the fixture's CA bundle leaves the test server's certificate unverified, so the request
// fails with a message that starts with the URL and mentions the certificate.
TEST_F(Check, ServerOutsideTheTrustedCasIsRefused) {
  server_->put("app/latest.json", top_level_manifest("0.3.0", "https://h/p", "s"));
  auto trusting_system = options(InstallKind::AppImage);
  trusting_system.ca_bundle.reset();
  auto found = check(settings(), trusting_system);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("the update request to " + server_->https_url("/app/latest.json") +
                                        " failed: "))
      << found.error();
  EXPECT_NE(found.error().find("certificate"), std::string::npos) << found.error();
}

// The last body is 2 MiB of spaces (2 << 20), over the 1048576-byte cap, and it yields the size
// error rather than the JSON one.
TEST_F(Check, UnusableManifestsFailClearly) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"<html>not json</html>", "the release manifest is not valid JSON"},
      {top_level_manifest("next", "https://h/p", "s"),
       "the release manifest's version: invalid semantic version \"next\""},
      {platforms_manifest("0.3.0", {{"darwin-aarch64", {"https://h/p", "s"}}}),
       "the release manifest has no package for this platform (tried \"linux-x86_64-appimage\", \"linux-x86_64\")"},
      {std::string(2 << 20, ' '), "the answer from " + server_->https_url("/app/latest.json") +
                                      " is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    server_->put("app/latest.json", c.body);
    auto found = check(settings(), options(InstallKind::AppImage));
    ASSERT_FALSE(found) << c.error;
    EXPECT_EQ(found.error(), c.error);
  }
}

// The test expects nothing to listen on port 1 of the loopback address, so the connection fails
// and the error starts with the request URL.
TEST_F(Check, UnreachableServerFailsClearly) {
  auto closed = std::string("https://127.0.0.1:1/app/latest.json");
  auto found = check(settings(closed), options(InstallKind::AppImage));
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("the update request to " + closed + " failed: ")) << found.error();
}

}  // namespace
}  // namespace brivex_studio_lib::updater
