/*
 * Tests download_and_install, which fetches an offered package, verifies its minisign signature
 * and signed trusted comment against the offer, and then either replaces the AppImage file or
 * hands a Debian package to an installer command. The DownloadAndInstall fixture adds to
 * UpdateServerTest an installed AppImage with an unusual mode, an offer builder with the running
 * version 0.2.1, and real Debian packages. Each test publishes signed packages on the test server,
 * runs one install and then checks the disk: what was replaced, what stayed byte and inode
 * identical, what the installer received and ran with, and the exact error when something is
 * refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "debian_package_maker.hpp"
#include "update_server_fixture.hpp"
#include "updater/updater.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::read_bytes;
using brivex_updater_test::SignedAs;
using brivex_updater_test::UpdateServerTest;
using brivex_updater_test::write_bytes;

// 0751 is not a mode a new file gets by default, so a replacement that has it must have taken it
// from the old file.
constexpr mode_t kOddMode = 0751;

class DownloadAndInstall : public UpdateServerTest {
 protected:
  // Writes the installed AppImage into the fixture's install folder with kOddMode; calling it
  // again per case resets the file to the given bytes.
  std::filesystem::path make_installed(std::string_view bytes) {
    auto path = installed_folder() / "briVex.AppImage";
    write_bytes(path, bytes);
    ::chmod(path.c_str(), kOddMode);
    return path;
  }

  // The UpdateInfo fields in order: offered version, running version 0.2.1, no date, no body,
  // platform key, package URL and base64 signature.
  UpdateInfo offer(const std::string& url, const std::string& signature, const std::string& version = "0.3.0",
                   const std::string& target = "linux-x86_64-appimage") const {
    return UpdateInfo{version, "0.2.1", std::nullopt, std::nullopt, target, url, signature};
  }

  // Version and platform signed into the trusted comment for Debian packages offered as 0.3.0.
  static inline const SignedAs kDebian030{"0.3.0", "linux-x86_64-deb"};

  // A package of the offered version 0.3.0 made by dpkg-deb; `payload` makes it unique.
  std::string debian_package(const std::string& payload, const std::string& version = "0.3.0") {
    // Built uncompressed under a 'made' subfolder; on failure it records the error and returns an
    // empty string.
    auto made = brivex_updater_test::build_debian_package(folder_.path() / "made", version, "none",
                                                          {{"usr/share/brivex-test/payload", payload}});
    EXPECT_TRUE(made) << made.error();
    return made ? *made : std::string();
  }

  // A failed stat leaves the value-initialised struct, whose zero inode and mode then differ from
  // any real file's.
  static struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
  }
};

// Cases cover both signature forms, chosen by the legacy flag of publish_package, and an AppImage
// path that is a symlink to the installed file; the 4 MiB old and 8 MiB new files give the reader
// thread time to see a partial file if one ever appeared.
TEST_F(DownloadAndInstall, AppImageIsReplacedInOneStepAndKeepsItsMode) {
  const auto old_bytes = random_bytes(4 << 20, 1);
  const auto new_bytes = random_bytes(8 << 20, 2);
  struct Case {
    const char* what;
    bool legacy;
    bool through_symlink;
  };
  const Case cases[] = {
      {"prehashed signature", false, false},
      {"legacy signature", true, false},
      {"APPIMAGE is a symlink", false, true},
  };
  for (const auto& c : cases) {
    auto installed = make_installed(old_bytes);
    auto appimage = installed;
    // Through a symlink the install is given the link path, yet the real file behind it must be
    // replaced and the link must stay a link.
    if (c.through_symlink) {
      appimage = folder_.path() / "briVex-link.AppImage";
      std::filesystem::remove(appimage);
      std::filesystem::create_symlink(installed, appimage);
    }
    auto signature = publish_package("releases/briVex.AppImage", new_bytes, c.legacy);
    auto before = stat_of(installed);
    // This descriptor stands for the running program: after a rename over the path it must still
    // read the old bytes from the old inode.
    int old_fd = ::open(installed.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);

    // A reader that opens the path over and over must always find one whole file, old or new.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // Opens the path again and again during the install; any content that is neither the whole old
    // file nor the whole new one counts as torn.
    std::thread reader([&] {
      while (!done) {
        auto bytes = read_bytes(installed);
        if (bytes != old_bytes && bytes != new_bytes) {
          ++torn;
        }
        ++reads;
      }
    });
    auto result = download_and_install(settings(), options(InstallKind::AppImage, appimage),
                                       offer(server_->https_url("/releases/briVex.AppImage"), signature));
    done = true;
    reader.join();
    ASSERT_TRUE(result) << c.what << ": " << result.error();

    EXPECT_EQ(torn, 0) << c.what << ": a reader saw a partial file (" << reads << " reads)";
    EXPECT_EQ(read_bytes(installed), new_bytes) << c.what;
    auto after = stat_of(installed);
    EXPECT_EQ(after.st_mode & 07777, kOddMode) << c.what;
    // A new inode shows the new file was written elsewhere and renamed over the path rather than
    // rewritten through the old inode.
    EXPECT_NE(after.st_ino, before.st_ino) << c.what << ": written in place instead of renamed over";
    // The running program keeps its old file: it was replaced, not overwritten.
    std::string old_view(old_bytes.size(), '\0');
    EXPECT_EQ(::pread(old_fd, old_view.data(), old_view.size(), 0), static_cast<ssize_t>(old_bytes.size()));
    EXPECT_EQ(old_view, old_bytes) << c.what;
    ::close(old_fd);
    if (c.through_symlink) {
      EXPECT_TRUE(std::filesystem::is_symlink(appimage)) << "the link itself stays a link";
    }
    // Only the AppImage remains in its folder, so no temporary download is left beside it.
    EXPECT_EQ(listing(installed_folder()), std::vector<std::string>{"briVex.AppImage"}) << c.what;
  }
}

// Each refusal must leave the installed file as it was: same bytes, inode, mode and modification
// time, and no other file in its folder.
TEST_F(DownloadAndInstall, RejectedPackageLeavesTheInstalledFileByteIdentical) {
  const auto installed_bytes = random_bytes(1 << 20, 3);
  const auto genuine = random_bytes(2 << 20, 4);
  auto tampered = genuine;
  // Flips one bit in the middle, so the served bytes differ from what the genuine signature
  // covers.
  tampered[tampered.size() / 2] ^= 0x01;

  auto genuine_signature = publish_package("releases/genuine.AppImage", genuine);
  // Signed with the fixture's other key, so the signature's key id differs from the update key's.
  auto foreign_signature = publish_package("releases/foreign.AppImage", genuine, false, &*theirs_);
  // The signature made for the genuine bytes, served with the tampered ones.
  server_->put("releases/tampered.AppImage", tampered);
  // Inserts text into the trusted comment line of the genuine signature file and re-encodes it as
  // base64; the package still matches, but the comment no longer matches its own signature.
  auto comment_tampered = [&] {
    auto text = read_bytes(server_->root() / "releases" / "genuine.AppImage.minisig");
    auto at = text.find("\ntrusted comment: ") + std::string_view("\ntrusted comment: ").size();
    text.insert(at, "timestamp:0\t");
    return brivex_updater_test::base64(text);
  }();

  struct Case {
    const char* what;
    std::string path;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"bad signature", "/releases/tampered.AppImage", genuine_signature,
       "the update package's signature does not verify"},
      {"wrong key id", "/releases/foreign.AppImage", foreign_signature,
       "the update package was signed with key " + theirs_->key_id() + ", not with the update key " +
           ours_->key_id()},
      {"tampered trusted comment", "/releases/genuine.AppImage", comment_tampered,
       "the update signature's trusted comment does not verify"},
      {"not a signature", "/releases/genuine.AppImage", "bm90IGEgc2lnbmF0dXJl",
       "the update signature is not a minisign signature"},
      {"package missing", "/releases/missing.AppImage", genuine_signature,
       "the update server answered HTTP 404 for " + server_->https_url("/releases/missing.AppImage")},
  };
  for (const auto& c : cases) {
    auto installed = make_installed(installed_bytes);
    auto before = stat_of(installed);
    auto result = download_and_install(settings(), options(InstallKind::AppImage),
                                       offer(server_->https_url(c.path), c.signature));
    ASSERT_FALSE(result) << c.what << " was installed";
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(read_bytes(installed), installed_bytes) << c.what;
    auto after = stat_of(installed);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    // Checking nanoseconds of the modification time catches a rewrite of equal bytes within the
    // same second.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
    EXPECT_EQ(listing(installed_folder()), std::vector<std::string>{"briVex.AppImage"}) << c.what;
  }
}

// The installer script writes each argument on its own line, copies the last one, the package
// path, to 'received' and exits with the status read from 'exit-status', so one script serves both
// the success and failure runs.
TEST_F(DownloadAndInstall, DebianPackageGoesToTheInstallerAsPlainArguments) {
  const auto package = debian_package(random_bytes(64 << 10, 5));
  auto signature = publish_package("releases/briVex.deb", package, false, nullptr, kDebian030);
  auto installer = folder_.path() / "installer";
  write_bytes(installer,
              "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; last=$a; done > \"$dir/args\"\n"
              "cp \"$last\" \"$dir/received\"\n"
              "exit $(cat \"$dir/exit-status\")\n");
  ::chmod(installer.c_str(), 0700);

  auto debian = options(InstallKind::Debian);
  // Shell syntax in an argument must arrive as text: the installer is not run through a shell.
  debian.debian_install_command = {installer.string(), "-i", "$(touch pwned); x"};
  auto update = offer(server_->https_url("/releases/briVex.deb"), signature, "0.3.0", "linux-x86_64-deb");

  write_bytes(folder_.path() / "exit-status", "0");
  auto installed = download_and_install(settings(), debian, update);
  ASSERT_TRUE(installed) << installed.error();
  auto args = read_bytes(folder_.path() / "args");
  // rfind starts two bytes before the end to skip the final newline and find the one ending the
  // previous line, leaving only the last argument.
  auto last_line = args.substr(args.rfind('\n', args.size() - 2) + 1);
  EXPECT_TRUE(args.starts_with("-i\n$(touch pwned); x\n")) << args;
  // The sealed download of this process, not a file name another process could rewrite.
  EXPECT_TRUE(last_line.starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << args;
  EXPECT_EQ(read_bytes(folder_.path() / "received"), package);
  // The marker file would exist only if a shell had interpreted the argument.
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // Same install with the installer exiting 126: the error quotes the command with its arguments
  // joined by spaces, then the exit status.
  write_bytes(folder_.path() / "exit-status", "126");
  auto refused = download_and_install(settings(), debian, update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "installing the update package with " + installer.string() +
                                 " -i $(touch pwned); x failed with exit status 126");

  // A package that does not verify never reaches the installer.
  std::filesystem::remove(folder_.path() / "args");
  // Signed with the other key: the signature check fails first, so 'args' is never written.
  auto foreign = publish_package("releases/foreign.deb", package, false, &*theirs_, kDebian030);
  auto rejected = download_and_install(
      settings(), debian, offer(server_->https_url("/releases/foreign.deb"), foreign, "0.3.0", "linux-x86_64-deb"));
  ASSERT_FALSE(rejected);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "args")) << "the installer ran";

  // An installer path that does not exist fails at start with a message naming that path.
  debian.debian_install_command = {(folder_.path() / "no-such-installer").string()};
  auto missing = download_and_install(settings(), debian, update);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot start " + (folder_.path() / "no-such-installer").string()))
      << missing.error();
}

// The signature covers the file, not the version a manifest claims for it.
TEST_F(DownloadAndInstall, DebianPackageMustBeTheOfferedVersionAndNewerThanTheRunningOne) {
  // The installer only creates 'ran' next to itself, so the file's existence shows it was run.
  auto installer = folder_.path() / "installer";
  write_bytes(installer, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  ::chmod(installer.c_str(), 0700);
  auto debian = options(InstallKind::Debian);
  debian.debian_install_command = {installer.string(), "-i"};

  // An old signed release behind a manifest that claims a newer one, as the page's update flow
  // meets it: offered by the check, refused before the installer runs.
  // Signed as the release script signed it then.
  auto old_release = publish_package("releases/old.deb", debian_package("old", "0.1.0"), false, nullptr,
                                     {"0.1.0", "linux-x86_64-deb"});
  const auto old_url = server_->https_url("/releases/old.deb");
  server_->put("app/old-release.json",
               platforms_manifest("0.3.0", {{"linux-x86_64-deb", {old_url, old_release}}}));
  // check reads only the manifest, so it offers 0.3.0 here; the refusal comes from the signed
  // comment when installing.
  auto offered = check(settings("/app/old-release.json"), debian);
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  auto refused = download_and_install(settings("/app/old-release.json"), debian, **offered);
  ASSERT_FALSE(refused) << "an older release was installed";
  EXPECT_EQ(refused.error(), "the update package is signed as version 0.1.0, not the offered version 0.3.0");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "ran"));

  struct Case {
    const char* what;
    std::string package_version;  // empty: not a Debian package
    std::string offered_version;
    std::string error;
  };
  // The control file's version must equal the offered one and be newer than 0.2.1, with a
  // pre-release of 0.2.1 counting as older; random bytes fail as not a Debian package. Only the
  // start of each error is compared, since the last one goes on with reader details.
  const Case cases[] = {
      {"older than offered, newer than running", "0.3.0", "0.3.1",
       "the update package is version 0.3.0, not the offered version 0.3.1"},
      {"the running version", "0.2.1", "0.2.1",
       "the update package's version 0.2.1 is not newer than the running version 0.2.1"},
      {"older than running", "0.2.0", "0.2.0",
       "the update package's version 0.2.0 is not newer than the running version 0.2.1"},
      {"a pre-release of the running version", "0.2.1-rc.1", "0.2.1-rc.1",
       "the update package's version 0.2.1-rc.1 is not newer than the running version 0.2.1"},
      {"not a Debian package", "", "0.3.0", "the update package is not a Debian package: "},
  };
  // Signed as the offered version, so that what the control file says is what refuses them.
  for (const auto& c : cases) {
    const auto bytes = c.package_version.empty() ? random_bytes(8 << 10, 9) : debian_package("case", c.package_version);
    auto signature =
        publish_package("releases/case.deb", bytes, false, nullptr, {c.offered_version, "linux-x86_64-deb"});
    auto result = download_and_install(
        settings(), debian,
        offer(server_->https_url("/releases/case.deb"), signature, c.offered_version, "linux-x86_64-deb"));
    ASSERT_FALSE(result) << c.what << " was installed";
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "ran")) << c.what << ": the installer ran";
  }
}

// The manifest's version and platform key are not signed; the release's trusted comment is. An
// older release, or another kind's package, offered under the wrong version or key is refused
// for either kind before anything is written or run.
TEST_F(DownloadAndInstall, SignedCommentMustNameTheOfferedVersionAndPlatform) {
  const auto installed_bytes = random_bytes(64 << 10, 10);
  const auto appimage_bytes = random_bytes(64 << 10, 11);
  const auto deb_bytes = debian_package("signed-as", "0.3.0");
  auto installer = folder_.path() / "installer";
  write_bytes(installer, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  ::chmod(installer.c_str(), 0700);

  struct Case {
    const char* what;
    InstallKind kind;
    std::string comment;  // the trusted comment signed with the package
    std::string offered_version;
    std::string target;
    std::string error;
  };
  // The signed version must equal the offered one and the offered version must be newer than
  // 0.2.1. The signed platform must equal the chosen key, or for a top-level package (empty
  // target) be one this kind takes. The comment must have the four-word form the error quotes, so
  // minisign's own comment, a three-word comment and another text are refused.
  const Case cases[] = {
      {"AppImage of an older release", InstallKind::AppImage, "briVex 0.1.0 linux-x86_64-appimage briVex.AppImage",
       "0.3.0", "linux-x86_64-appimage",
       "the update package is signed as version 0.1.0, not the offered version 0.3.0"},
      {"Debian package under the plain key", InstallKind::AppImage,
       "briVex 0.3.0 linux-x86_64-deb brivex-studio_0.3.0_amd64.deb", "0.3.0", "linux-x86_64",
       "the update package is signed for platform linux-x86_64-deb, not for the chosen platform linux-x86_64"},
      {"Debian package as the top-level package", InstallKind::AppImage,
       "briVex 0.3.0 linux-x86_64-deb brivex-studio_0.3.0_amd64.deb", "0.3.0", "",
       "the update package is signed for platform linux-x86_64-deb, which this installation does not take "
       "(linux-x86_64-appimage or linux-x86_64)"},
      {"minisign's own comment", InstallKind::AppImage, "timestamp:1767225600\tfile:briVex.AppImage\thashed", "0.3.0",
       "linux-x86_64-appimage",
       "the update signature's trusted comment is not \"briVex VERSION PLATFORM FILE\": "
       "timestamp:1767225600\tfile:briVex.AppImage\thashed"},
      {"no file named", InstallKind::AppImage, "briVex 0.3.0 linux-x86_64-appimage", "0.3.0", "linux-x86_64-appimage",
       "the update signature's trusted comment is not \"briVex VERSION PLATFORM FILE\": "
       "briVex 0.3.0 linux-x86_64-appimage"},
      {"AppImage of the running version", InstallKind::AppImage, "briVex 0.2.1 linux-x86_64-appimage briVex.AppImage",
       "0.2.1", "linux-x86_64-appimage", "the offered version 0.2.1 is not newer than the running version 0.2.1"},
      {"AppImage older than the running one", InstallKind::AppImage,
       "briVex 0.2.0 linux-x86_64-appimage briVex.AppImage", "0.2.0", "linux-x86_64-appimage",
       "the offered version 0.2.0 is not newer than the running version 0.2.1"},
      // The control file says 0.3.0 as offered: only the signed platform refuses these.
      {"AppImage-signed package under the Debian key", InstallKind::Debian,
       "briVex 0.3.0 linux-x86_64-appimage briVex.AppImage", "0.3.0", "linux-x86_64-deb",
       "the update package is signed for platform linux-x86_64-appimage, not for the chosen platform "
       "linux-x86_64-deb"},
      {"Debian package signed for the plain key, offered under the Debian one", InstallKind::Debian,
       "briVex 0.3.0 linux-x86_64 brivex-studio_0.3.0_amd64.deb", "0.3.0", "linux-x86_64-deb",
       "the update package is signed for platform linux-x86_64, not for the chosen platform linux-x86_64-deb"},
      {"Debian package signed with another version", InstallKind::Debian,
       "briVex 0.3.1 linux-x86_64-deb brivex-studio_0.3.0_amd64.deb", "0.3.0", "linux-x86_64-deb",
       "the update package is signed as version 0.3.1, not the offered version 0.3.0"},
      {"Debian package with the test signer's comment", InstallKind::Debian, "briVex test release", "0.3.0",
       "linux-x86_64-deb",
       "the update signature's trusted comment is not \"briVex VERSION PLATFORM FILE\": briVex test release"},
  };
  for (const auto& c : cases) {
    const bool debian = c.kind == InstallKind::Debian;
    auto local = server_->root() / "releases" / (debian ? "case.deb" : "case.AppImage");
    server_->put(debian ? "releases/case.deb" : "releases/case.AppImage", debian ? deb_bytes : appimage_bytes);
    // Each case signs the served file directly with its own trusted comment instead of going
    // through publish_package.
    auto signature = ours_->sign(local, false, c.comment);
    ASSERT_TRUE(signature) << signature.error();
    auto installed = make_installed(installed_bytes);
    auto before = stat_of(installed);
    auto options_for_case = options(c.kind);
    // The installer command is set for AppImage cases too, so an installer run by mistake would
    // leave 'ran' behind.
    options_for_case.debian_install_command = {installer.string(), "-i"};

    auto result = download_and_install(settings(), options_for_case,
                                       offer(server_->https_url("/releases/" + local.filename().string()),
                                             brivex_updater_test::base64(*signature), c.offered_version, c.target));
    EXPECT_FALSE(result) << c.what << " was installed";
    if (!result) {
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
    // remove returns false when 'ran' is absent, the expected outcome; when present it also clears
    // it for the next case.
    EXPECT_FALSE(std::filesystem::remove(folder_.path() / "ran")) << c.what << ": the installer ran";
    EXPECT_TRUE(read_bytes(installed) == installed_bytes) << c.what << ": the installed AppImage was rewritten";
    EXPECT_EQ(stat_of(installed).st_ino, before.st_ino) << c.what;
    EXPECT_EQ(listing(installed_folder()), std::vector<std::string>{"briVex.AppImage"}) << c.what;
  }
}

// APPIMAGE and APPDIR are inherited from a terminal, editor or launcher that is itself an
// AppImage: that program's file is not this installation's and is never written.
TEST_F(DownloadAndInstall, AnotherProgramsAppImageInTheEnvironmentIsNeverWritten) {
  const auto other_bytes = random_bytes(64 << 10, 12);
  const auto other = folder_.path() / "Tools" / "Terminal.AppImage";
  std::filesystem::create_directories(other.parent_path());
  write_bytes(other, other_bytes);
  ::chmod(other.c_str(), 0755);
  // A mount folder for the other AppImage, the kind of path APPDIR would name.
  const auto other_mount = folder_.path() / ".mount_Terminal";
  std::filesystem::create_directories(other_mount / "usr" / "bin");
  write_bytes(other_mount / "usr" / "bin" / "terminal", "terminal");
  auto installer = folder_.path() / "installer";
  write_bytes(installer, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  ::chmod(installer.c_str(), 0700);

  // An old signed Debian release, signed as the release script does, offered as 9.9.9 under the
  // plain key that both kinds take.
  auto old_release = publish_package("releases/brivex-studio_0.1.0_amd64.deb", debian_package("old", "0.1.0"), false,
                                     nullptr, {"0.1.0", "linux-x86_64-deb"});
  // The manifest offers the old 0.1.0 package as 9.9.9 under linux-x86_64, the key both kinds
  // take, so check offers it whatever this installation is.
  server_->put("app/inherited.json",
               platforms_manifest("9.9.9", {{"linux-x86_64",
                                             {server_->https_url("/releases/brivex-studio_0.1.0_amd64.deb"),
                                              old_release}}}));

  struct Case {
    const char* what;
    bool packaged;  // whether the running executable is the Debian package's
    std::string error;
  };
  const Case cases[] = {
      {"loose build", false,
       "this installation cannot be updated in place: it is neither an AppImage nor the Debian package"},
      {"Debian install", true, "the update package is signed as version 0.1.0, not the offered version 9.9.9"},
  };
  // from_environment reads APPIMAGE and APPDIR while they name the other program; both are unset
  // right after so later cases and tests do not inherit them.
  for (const auto& c : cases) {
    ::setenv("APPIMAGE", other.c_str(), 1);
    ::setenv("APPDIR", other_mount.c_str(), 1);
    UpdaterOptions inherited = options(InstallKind::Other);
    inherited.installation = InstallationFacts::from_environment();
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    inherited.installation.dpkg_info_dir = folder_.path() / "dpkg-info";
    if (c.packaged) {
      // The packaged case gives the installation the fixture's packaged executable so it is taken
      // as the Debian install.
      inherited.installation.executable = packaged_executable();
    }
    inherited.debian_install_command = {installer.string(), "-i"};
    // The installation still records the inherited APPIMAGE, yet the expected errors show it is
    // not updated as an AppImage: a loose build is refused outright and a Debian install stops at
    // the signed version.
    ASSERT_EQ(inherited.installation.appimage, other) << c.what;

    auto offered = check(settings("/app/inherited.json"), inherited);
    ASSERT_TRUE(offered) << c.what << ": " << offered.error();
    ASSERT_TRUE(offered->has_value()) << c.what;
    EXPECT_EQ((*offered)->target, "linux-x86_64") << c.what;
    auto result = download_and_install(settings("/app/inherited.json"), inherited, **offered);
    EXPECT_FALSE(result) << c.what << ": installed";
    if (!result) {
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
    EXPECT_TRUE(read_bytes(other) == other_bytes) << c.what << ": the other program's AppImage was rewritten";
    EXPECT_EQ(listing(other.parent_path()), std::vector<std::string>{"Terminal.AppImage"}) << c.what;
    EXPECT_FALSE(std::filesystem::remove(folder_.path() / "ran")) << c.what << ": the installer ran";
    // Restores the other program's file before the next case, in case this one changed it.
    write_bytes(other, other_bytes);
  }
}

// The administrator prompt leaves the installer waiting for seconds; another process of the
// same user must not be able to swap what root then installs.
TEST_F(DownloadAndInstall, InstallerGetsTheVerifiedBytesWhileTheDownloadIsRewritten) {
  const auto package = debian_package(random_bytes(256 << 10, 6));
  const auto rewritten = debian_package(random_bytes(256 << 10, 7));
  auto signature = publish_package("releases/race.deb", package, false, nullptr, kDebian030);
  auto installer = folder_.path() / "slow-installer";
  // Announces the path it was given, waits for the rewriter (at most 10 s), then reads it.
  write_bytes(installer,
              "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "for a in \"$@\"; do last=$a; done\n"
              "printf '%s' \"$last\" > \"$dir/path.tmp\" && mv \"$dir/path.tmp\" \"$dir/path\"\n"
              "i=0; while [ ! -e \"$dir/go\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
              "cat \"$last\" > \"$dir/received\"\n");
  ::chmod(installer.c_str(), 0700);
  auto debian = options(InstallKind::Debian);
  debian.debian_install_command = {installer.string(), "-i"};

  std::atomic<bool> finished{false};
  std::vector<std::string> managed;  // what the rewriter got done
  // Waits up to 400 × 25 ms = 10 s for the announced path, then tries three changes on it:
  // overwriting at offset 0, truncating and rewriting, and renaming another file onto the name.
  // Each success is recorded in managed, and 'go' is created last to release the installer.
  std::thread rewriter([&] {
    const auto announced = folder_.path() / "path";
    for (int i = 0; i < 400 && !finished && !std::filesystem::exists(announced); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!std::filesystem::exists(announced)) {
      return;
    }
    const auto target = read_bytes(announced);
    if (int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
      if (::pwrite(fd, rewritten.data(), rewritten.size(), 0) == static_cast<ssize_t>(rewritten.size())) {
        managed.push_back("overwrote it in place");
      }
      ::close(fd);
    }
    if (int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); fd >= 0) {
      if (::write(fd, rewritten.data(), rewritten.size()) == static_cast<ssize_t>(rewritten.size())) {
        managed.push_back("truncated and rewrote it");
      }
      ::close(fd);
    }
    auto swap = folder_.path() / "swap";
    write_bytes(swap, rewritten);
    if (::rename(swap.c_str(), target.c_str()) == 0) {
      managed.push_back("renamed another file over it");
    }
    write_bytes(folder_.path() / "go", "");
  });
  auto result = download_and_install(
      settings(), debian, offer(server_->https_url("/releases/race.deb"), signature, "0.3.0", "linux-x86_64-deb"));
  finished = true;
  rewriter.join();

  // Without 'go' the installer never announced its path, so the rewrite was never attempted and
  // nothing below would mean anything.
  ASSERT_TRUE(std::filesystem::exists(folder_.path() / "go")) << "the rewriter never saw the installer start";
  std::string done;
  for (const auto& step : managed) {
    done += step + "; ";
  }
  ASSERT_TRUE(result) << result.error();
  const auto received = read_bytes(folder_.path() / "received");
  // Compared as booleans: a failure should not print a quarter of a megabyte of bytes.
  EXPECT_FALSE(received == rewritten) << "root would install the rewritten package (the rewriter " << done << ")";
  EXPECT_TRUE(received == package) << "the installer got " << received.size() << " other bytes (the rewriter "
                                   << done << ")";
  // Every rewrite attempt must fail on the path the installer was given, not merely leave the
  // received bytes intact.
  EXPECT_TRUE(managed.empty()) << "the verified download could be changed: " << done;
}

// The default command names /usr/bin/pkexec by absolute path; a bare 'pkexec' is refused before
// anything runs, so the script placed first in PATH leaves no marker.
TEST_F(DownloadAndInstall, InstallerIsNeverLookedUpInPath) {
  // A same-user "pkexec" early in PATH would be handed the administrator's password.
  const auto default_command = UpdaterOptions{}.debian_install_command;
  ASSERT_FALSE(default_command.empty());
  EXPECT_EQ(default_command.front(), "/usr/bin/pkexec");

  const auto package = debian_package(random_bytes(4 << 10, 8));
  auto signature = publish_package("releases/path.deb", package, false, nullptr, kDebian030);
  auto bin = folder_.path() / "bin";
  std::filesystem::create_directories(bin);
  write_bytes(bin / "pkexec", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  ::chmod((bin / "pkexec").c_str(), 0700);
  const char* old_path = std::getenv("PATH");
  // PATH is saved, with unset taken as empty, and restored right after the call so later tests see
  // the original search path.
  const std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  auto debian = options(InstallKind::Debian);
  debian.debian_install_command = {"pkexec", "/usr/bin/dpkg", "-i"};
  auto result = download_and_install(
      settings(), debian, offer(server_->https_url("/releases/path.deb"), signature, "0.3.0", "linux-x86_64-deb"));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the package installer must be named by its absolute path, not pkexec");
  EXPECT_FALSE(std::filesystem::exists(bin / "ran")) << "the pkexec found in PATH was run";
}

// An installation of another kind gets the in-place message rather than a download or signature
// error.
TEST_F(DownloadAndInstall, OtherInstallationsFailBeforeDownloading) {
  auto signature = publish_package("releases/briVex.tar.gz", "archive");
  auto result = download_and_install(settings(), options(InstallKind::Other),
                                     offer(server_->https_url("/releases/briVex.tar.gz"), signature));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "this installation cannot be updated in place: it is neither an AppImage nor the Debian package");
}

}  // namespace
}  // namespace brivex_studio_lib::updater
