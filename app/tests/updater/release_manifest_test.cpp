/*
 * Tests ReleaseManifest::parse and select on JSON manifests that name packages at top level, in a
 * platforms map keyed by target, or both. Parsing keeps the version, the optional notes and date,
 * the top-level package and every platform entry. select takes the ordered keys that platform_keys
 * gives for an install kind and returns the chosen key with its package. Malformed input yields
 * one exact error text per fault, and the tests pin each of them.
 */
#include "updater/release_manifest.hpp"

#include <gtest/gtest.h>

#include "updater/installation.hpp"

namespace brivex_studio_lib::updater {
namespace {

// Carries a top-level package and four platform entries, so selection can be seen to prefer a
// platform entry over the top-level one; no case selects the darwin entry.
const char* const kBothForms = R"({
  "version": "0.3.0", "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
  "url": "https://h/any", "signature": "s-any",
  "platforms": {
    "linux-x86_64-appimage": {"url": "https://h/a", "signature": "s-a"},
    "linux-x86_64-deb": {"url": "https://h/d", "signature": "s-d"},
    "linux-x86_64": {"url": "https://h/g", "signature": "s-g"},
    "darwin-aarch64": {"url": "https://h/m", "signature": "s-m"}
  }
})";

TEST(ReleaseManifest, ReadsVersionNotesDateAndPackages) {
  auto manifest = ReleaseManifest::parse(kBothForms);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.3.0");
  EXPECT_EQ(manifest->notes, "Fixes");
  EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
  ASSERT_TRUE(manifest->package);
  EXPECT_EQ(manifest->package->url, "https://h/any");
  // All four entries are kept, including the one for another operating system.
  EXPECT_EQ(manifest->platforms.size(), 4u);
}

TEST(ReleaseManifest, NotesAndDateMayBeAbsent) {
  // Only version, url and signature are required; absent notes and date come back empty rather
  // than failing the parse.
  auto manifest = ReleaseManifest::parse(R"({"version": "1.0.0", "url": "https://h/p", "signature": "s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_FALSE(manifest->notes);
  EXPECT_FALSE(manifest->pub_date);
}

TEST(ReleaseManifest, SelectsTheFirstKeyPresentThenTheTopLevelPackage) {
  struct Case {
    InstallKind kind;
    const char* manifest;
    const char* target;
    const char* url;
  };
  const char* const kPlatformsOnlyGeneric =
      R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://h/g", "signature": "s"}}})";
  const char* const kTopLevelOnly = R"({"version": "0.3.0", "url": "https://h/t", "signature": "s"})";
  // AppImage and Debian fall back to the generic linux-x86_64 key when their own key is absent.
  // With no platforms at all, the top-level package is returned with an empty target name.
  const Case cases[] = {
      {InstallKind::AppImage, kBothForms, "linux-x86_64-appimage", "https://h/a"},
      {InstallKind::Debian, kBothForms, "linux-x86_64-deb", "https://h/d"},
      {InstallKind::Other, kBothForms, "linux-x86_64", "https://h/g"},
      {InstallKind::AppImage, kPlatformsOnlyGeneric, "linux-x86_64", "https://h/g"},
      {InstallKind::Debian, kPlatformsOnlyGeneric, "linux-x86_64", "https://h/g"},
      {InstallKind::AppImage, kTopLevelOnly, "", "https://h/t"},
  };
  for (const auto& c : cases) {
    auto manifest = ReleaseManifest::parse(c.manifest);
    ASSERT_TRUE(manifest) << manifest.error();
    auto selected = manifest->select(platform_keys(c.kind));
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->first, c.target);
    EXPECT_EQ(selected->second.url, c.url);
  }
}

TEST(ReleaseManifest, NoPackageForThisPlatformNamesTheKeysTried) {
  auto manifest = ReleaseManifest::parse(
      R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "https://h/w", "signature": "s"}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  auto selected = manifest->select(platform_keys(InstallKind::AppImage));
  ASSERT_FALSE(selected);
  // The error lists the keys in the order tried, for AppImage its own key and then the generic
  // one; the windows entry matches neither.
  EXPECT_EQ(selected.error(),
            "the release manifest has no package for this platform (tried \"linux-x86_64-appimage\", "
            "\"linux-x86_64\")");
}

TEST(ReleaseManifest, RejectsMalformedManifests) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A manifest needs a string version and at least one of url or platforms. A top-level url needs
  // a signature, optional fields must have the right type, and each platform entry must be an
  // object with a signature, its error naming the key.
  const Case cases[] = {
      {"<html>", "the release manifest is not valid JSON"},
      {"[1]", "the release manifest is not a JSON object"},
      {R"({"url": "https://h/p", "signature": "s"})", "the release manifest has no `version`"},
      {R"({"version": 3, "url": "https://h/p", "signature": "s"})",
       "the release manifest's `version` is not a string"},
      {R"({"version": "0.3.0"})", "the release manifest names no package: it has neither `url` nor `platforms`"},
      {R"({"version": "0.3.0", "url": "https://h/p"})", "the release manifest has no `signature`"},
      {R"({"version": "0.3.0", "notes": 5, "url": "https://h/p", "signature": "s"})",
       "the release manifest's `notes` is not a string"},
      {R"({"version": "0.3.0", "platforms": []})", "the release manifest's `platforms` is not an object"},
      {R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://h/g"}}})",
       "the release manifest has no `signature` for \"linux-x86_64\""},
      {R"({"version": "0.3.0", "platforms": {"linux-x86_64": "https://h/g"}})",
       "the release manifest's entry for \"linux-x86_64\" is not an object"},
  };
  for (const auto& c : cases) {
    auto manifest = ReleaseManifest::parse(c.json);
    ASSERT_FALSE(manifest) << c.json;
    EXPECT_EQ(manifest.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace brivex_studio_lib::updater
