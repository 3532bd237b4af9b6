#include "updater/installation.hpp"

#include <gtest/gtest.h>

#include "minisign_cli.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::TempFolder;
using brivex_updater_test::write_bytes;

TEST(Installation, KindFollowsAppImageThenTheDebianPackageList) {
  TempFolder folder;
  auto info = folder.path() / "dpkg-info";
  std::filesystem::create_directories(info);
  auto packaged = folder.path() / "usr" / "bin" / "briVex";
  auto loose = folder.path() / "opt" / "briVex";
  std::filesystem::create_directories(packaged.parent_path());
  std::filesystem::create_directories(loose.parent_path());
  write_bytes(packaged, "x");
  write_bytes(loose, "x");
  write_bytes(info / "brivex-studio.list", "/.\n/usr\n" + packaged.string() + "\n/usr/share/doc/brivex-studio\n");
  // Another package's list naming the loose copy does not make it ours.
  write_bytes(info / "something-else.list", loose.string() + "\n");

  struct Case {
    std::optional<std::filesystem::path> appimage;
    std::filesystem::path executable;
    InstallKind kind;
  };
  const Case cases[] = {
      {folder.path() / "briVex.AppImage", loose, InstallKind::AppImage},
      {folder.path() / "briVex.AppImage", packaged, InstallKind::AppImage},
      {std::nullopt, packaged, InstallKind::Debian},
      {std::nullopt, folder.path() / "usr" / "bin" / ".." / "bin" / "briVex", InstallKind::Debian},
      {std::nullopt, loose, InstallKind::Other},
      {std::nullopt, {}, InstallKind::Other},
  };
  for (const auto& c : cases) {
    InstallationFacts facts{c.appimage, c.executable, info};
    EXPECT_EQ(detect_install_kind(facts), c.kind) << c.executable;
  }

  InstallationFacts missing_list{std::nullopt, packaged, folder.path() / "no-such-folder"};
  EXPECT_EQ(detect_install_kind(missing_list), InstallKind::Other);
}

TEST(Installation, MultiArchPackageListCounts) {
  TempFolder folder;
  auto executable = folder.path() / "briVex";
  write_bytes(executable, "x");
  write_bytes(folder.path() / "brivex-studio:amd64.list", executable.string() + "\n");
  EXPECT_EQ(detect_install_kind({std::nullopt, executable, folder.path()}), InstallKind::Debian);
}

TEST(Installation, PlatformKeysAreTheKindsOwnThenThePlainOne) {
  EXPECT_EQ(platform_keys(InstallKind::AppImage), (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(InstallKind::Debian), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(InstallKind::Other), (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Installation, FromEnvironmentReadsAppImageAndTheRunningExecutable) {
  ::setenv("APPIMAGE", "/somewhere/briVex.AppImage", 1);
  auto facts = InstallationFacts::from_environment();
  EXPECT_EQ(facts.appimage, std::filesystem::path("/somewhere/briVex.AppImage"));
  EXPECT_EQ(facts.executable, std::filesystem::canonical("/proc/self/exe"));
  ::setenv("APPIMAGE", "", 1);
  EXPECT_FALSE(InstallationFacts::from_environment().appimage);
  ::unsetenv("APPIMAGE");
  EXPECT_FALSE(InstallationFacts::from_environment().appimage);
}

}  // namespace
}  // namespace brivex_studio_lib::updater
