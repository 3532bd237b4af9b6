/*
 * Tests how the updater classifies its installation and which platform keys it asks for. A
 * temporary folder holds a fake dpkg info folder, a packaged and a loose executable, an AppImage
 * with its runtime mount, another program's AppImage, and a look-alike mount folder. A table of
 * InstallationFacts then checks detect_install_kind's answer. A package list naming the executable
 * gives Debian, even when AppImage variables are set. AppImage needs APPIMAGE to be a regular file
 * or a link to one, with APPDIR naming the mount folder that holds the executable. Every other
 * combination yields Other. Further tests cover arch-qualified list names, platform_keys and
 * reading the process environment.
 */
#include "updater/installation.hpp"

#include <gtest/gtest.h>

#include "minisign_cli.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::TempFolder;
using brivex_updater_test::write_bytes;

TEST(Installation, KindFollowsTheDebianPackageListThenTheRunningAppImage) {
  TempFolder folder;
  auto info = folder.path() / "dpkg-info";
  std::filesystem::create_directories(info);
  auto packaged = folder.path() / "usr" / "bin" / "briVex";
  auto loose = folder.path() / "opt" / "briVex";
  std::filesystem::create_directories(packaged.parent_path());
  std::filesystem::create_directories(loose.parent_path());
  write_bytes(packaged, "x");
  write_bytes(loose, "x");
  // The package's list holds one path per line; only the packaged executable's line should matter
  // among the folder entries around it.
  write_bytes(info / "brivex-studio.list", "/.\n/usr\n" + packaged.string() + "\n/usr/share/doc/brivex-studio\n");
  // Another package's list naming the loose copy does not make it ours.
  write_bytes(info / "something-else.list", loose.string() + "\n");

  // This program's AppImage and the mount its runtime made of it.
  auto appimage = folder.path() / "Applications" / "briVex.AppImage";
  // Mirrors the folder the AppImage runtime mounts, with the executable under usr/bin inside it.
  auto mount = folder.path() / "tmp" / ".mount_briVex";
  auto mounted = mount / "usr" / "bin" / "briVex";
  std::filesystem::create_directories(appimage.parent_path());
  std::filesystem::create_directories(mounted.parent_path());
  write_bytes(appimage, "image");
  write_bytes(mounted, "x");
  // A symbolic link to the image, used to show that APPIMAGE may name the image indirectly.
  auto appimage_link = folder.path() / "briVex-link.AppImage";
  std::filesystem::create_symlink(appimage, appimage_link);
  // Another program's AppImage, whose runtime set the APPIMAGE and APPDIR this process inherited.
  auto other = folder.path() / "Applications" / "Terminal.AppImage";
  auto other_mount = folder.path() / "tmp" / ".mount_Terminal";
  write_bytes(other, "other image");
  std::filesystem::create_directories(other_mount / "usr" / "bin");
  // Starts like the mount's path without lying inside it.
  auto beside_mount = folder.path() / "tmp" / ".mount_briVex-old" / "briVex";
  std::filesystem::create_directories(beside_mount.parent_path());
  write_bytes(beside_mount, "x");

  using Path = std::optional<std::filesystem::path>;
  struct Case {
    const char* what;
    Path appimage;
    Path appdir;
    std::filesystem::path executable;
    InstallKind kind;
  };
  // The first three cases show that the Debian list outranks any AppImage variables. The AppImage
  // cases accept a trailing slash on APPDIR and ".." in the executable's path, so paths are
  // compared after normalising. A folder, a device or a missing file as APPIMAGE yields Other. So
  // do a file or the root as APPDIR, and an empty executable path.
  const Case cases[] = {
      {"inherited APPIMAGE, executable of the Debian package", other, other_mount, packaged, InstallKind::Debian},
      {"inherited APPIMAGE without APPDIR, Debian package", other, std::nullopt, packaged, InstallKind::Debian},
      {"Debian package run with its own AppImage's variables", appimage, mount, packaged, InstallKind::Debian},
      {"inherited APPIMAGE, loose executable", other, other_mount, loose, InstallKind::Other},
      {"APPIMAGE without APPDIR", appimage, std::nullopt, loose, InstallKind::Other},
      {"APPIMAGE without APPDIR, the mounted executable", appimage, std::nullopt, mounted, InstallKind::Other},
      {"APPDIR beside the executable's folder", appimage, mount, beside_mount, InstallKind::Other},
      {"APPDIR the whole file system", appimage, folder.path().root_path(), loose, InstallKind::Other},
      {"APPDIR a file", appimage, mounted, mounted, InstallKind::Other},
      {"APPIMAGE a folder", appimage.parent_path(), mount, mounted, InstallKind::Other},
      {"APPIMAGE a device", std::filesystem::path("/dev/null"), mount, mounted, InstallKind::Other},
      {"APPIMAGE missing", folder.path() / "gone.AppImage", mount, mounted, InstallKind::Other},
      {"APPDIR without APPIMAGE", std::nullopt, mount, mounted, InstallKind::Other},
      {"running from its AppImage", appimage, mount, mounted, InstallKind::AppImage},
      {"APPIMAGE a link to the image", appimage_link, mount, mounted, InstallKind::AppImage},
      {"APPDIR with a final slash", appimage, std::filesystem::path(mount.string() + "/"), mounted,
       InstallKind::AppImage},
      {"executable named through the mount's parent", appimage, mount,
       mount / ".." / ".mount_briVex" / "usr" / "bin" / "briVex", InstallKind::AppImage},
      {"Debian package", std::nullopt, std::nullopt, packaged, InstallKind::Debian},
      {"Debian package through ..", std::nullopt, std::nullopt, folder.path() / "usr" / "bin" / ".." / "bin" / "briVex",
       InstallKind::Debian},
      {"loose", std::nullopt, std::nullopt, loose, InstallKind::Other},
      {"no executable", std::nullopt, std::nullopt, {}, InstallKind::Other},
      {"no executable, AppImage variables", appimage, mount, {}, InstallKind::Other},
  };
  for (const auto& c : cases) {
    // Designated initialisers must follow the members' declaration order: appimage, executable,
    // dpkg_info_dir, then appdir.
    InstallationFacts facts{
        .appimage = c.appimage, .executable = c.executable, .dpkg_info_dir = info, .appdir = c.appdir};
    EXPECT_EQ(detect_install_kind(facts), c.kind) << c.what;
  }

  // A dpkg info folder that does not exist gives Other rather than failing.
  InstallationFacts missing_list{std::nullopt, packaged, folder.path() / "no-such-folder"};
  EXPECT_EQ(detect_install_kind(missing_list), InstallKind::Other);
}

TEST(Installation, MultiArchPackageListCounts) {
  TempFolder folder;
  auto executable = folder.path() / "briVex";
  write_bytes(executable, "x");
  // Multi-arch packages name their list "package:arch.list", so the arch suffix must still match
  // the package.
  write_bytes(folder.path() / "brivex-studio:amd64.list", executable.string() + "\n");
  EXPECT_EQ(detect_install_kind({std::nullopt, executable, folder.path()}), InstallKind::Debian);
}

TEST(Installation, PlatformKeysAreTheKindsOwnThenThePlainOne) {
  // The kind's own key comes first and the plain platform key follows as a fallback; Other gets
  // only the plain key.
  EXPECT_EQ(platform_keys(InstallKind::AppImage), (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(InstallKind::Debian), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys(InstallKind::Other), (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Installation, FromEnvironmentReadsAppImageAppDirAndTheRunningExecutable) {
  ::setenv("APPIMAGE", "/somewhere/briVex.AppImage", 1);
  ::setenv("APPDIR", "/tmp/.mount_briVex", 1);
  auto facts = InstallationFacts::from_environment();
  EXPECT_EQ(facts.appimage, std::filesystem::path("/somewhere/briVex.AppImage"));
  EXPECT_EQ(facts.appdir, std::filesystem::path("/tmp/.mount_briVex"));
  // The executable is the canonical path of /proc/self/exe, which here is the test binary itself.
  EXPECT_EQ(facts.executable, std::filesystem::canonical("/proc/self/exe"));
  // Named, yet the test program does not run from that mount.
  EXPECT_EQ(detect_install_kind(facts), InstallKind::Other);
  ::setenv("APPIMAGE", "", 1);
  ::setenv("APPDIR", "", 1);
  EXPECT_FALSE(InstallationFacts::from_environment().appimage);
  EXPECT_FALSE(InstallationFacts::from_environment().appdir);
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  EXPECT_FALSE(InstallationFacts::from_environment().appimage);
  EXPECT_FALSE(InstallationFacts::from_environment().appdir);
}

}  // namespace
}  // namespace brivex_studio_lib::updater
