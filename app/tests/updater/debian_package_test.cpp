/*
 * Tests read_debian_package_version, which takes an open descriptor of a downloaded package and
 * returns the Version field of its control file or an error text. Packages are made in a
 * TempFolder by the debian_package_maker helpers: whole packages built with several compressions,
 * and hand-built ar and tar archives for the odd layouts. The cases pin how the control paragraph
 * is parsed, which malformed packages are refused with which message, and that a second control
 * file or archive, a link or a name climbing out with '..' is refused rather than read.
 */
#include "updater/debian_package.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "debian_package_maker.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::TempFolder;

class DebianPackageVersion : public ::testing::Test {
 protected:
  // Reads the version of `bytes` through an open file whose offset is not at the start, as the
  // downloaded package's is.
  std::expected<std::string, std::string> version_of(const std::string& bytes) {
    // Writes the bytes, opens them read-only and seeks to the end; since the read still succeeds
    // and the offset must stay at the end afterwards, the reader neither depends on nor moves the
    // descriptor's offset.
    const auto path = folder_.path() / "package.deb";
    brivex_updater_test::write_bytes(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::lseek(fd, 0, SEEK_END);
    auto version = read_debian_package_version(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(bytes.size())) << "the file's offset moved";
    ::close(fd);
    return version;
  }

  // Unwraps a helper's result; when building failed it records the failure and returns an empty
  // string so the test can go on.
  std::string must(std::expected<std::string, std::string> made) {
    EXPECT_TRUE(made) << made.error();
    return made ? *made : std::string();
  }

  TempFolder folder_;
};

// Every compression name the builder takes, including none, must read back 0.3.0; the payload is
// 300 << 10 = 307200 bytes of one character.
TEST_F(DebianPackageVersion, ReadsTheControlVersionOfPackagesMadeByDpkgDeb) {
  for (const char* compression : {"gzip", "xz", "zstd", "none"}) {
    const auto package = must(brivex_updater_test::build_debian_package(
        folder_.path(), "0.3.0", compression, {{"usr/share/brivex-test/payload", std::string(300 << 10, 'x')}}));
    auto version = version_of(package);
    ASSERT_TRUE(version) << compression << ": " << version.error();
    EXPECT_EQ(*version, "0.3.0") << compression;
  }
}

// Field names match without regard to case and the value is trimmed of spaces. A ' Version:' line
// that starts with a space continues Description and is not a field, reading stops at the first
// blank line, and a last line without a newline still counts.
TEST_F(DebianPackageVersion, TakesTheVersionFieldOfTheFirstParagraphWhateverItsCase) {
  struct Case {
    const char* what;
    std::string control;
    std::string version;
  };
  const Case cases[] = {
      {"field after a continued description",
       "Package: brivex-studio\nDescription: one\n Version: 9.9.9\n .\nVERSION:  1.2.3-rc.1 \nArchitecture: amd64\n",
       "1.2.3-rc.1"},
      {"a later paragraph's field ignored", "Package: brivex-studio\nversion: 0.4.0\n\nVersion: 9.9.9\n", "0.4.0"},
      {"no final line break", "Package: brivex-studio\nVersion: 0.5.0", "0.5.0"},
  };
  for (const auto& c : cases) {
    // Each control text is packed alone into a control.tar.gz and placed second in an ar archive
    // after a debian-binary of 2.0, followed by an empty data member.
    const auto control = must(brivex_updater_test::control_archive(folder_.path(), c.control));
    const auto package = must(brivex_updater_test::ar_archive(
        folder_.path(), {{"debian-binary", "2.0\n"}, {"control.tar.gz", control}, {"data.tar.gz", ""}}));
    auto version = version_of(package);
    ASSERT_TRUE(version) << c.what << ": " << version.error();
    EXPECT_EQ(*version, c.version) << c.what;
  }
}

// Each case must fail; only the start of the error is compared, because some messages go on with
// details from the archive reader.
TEST_F(DebianPackageVersion, RefusesWhatIsNotADebianPackageWithAVersion) {
  const auto good_control = must(
      brivex_updater_test::control_archive(folder_.path(), "Package: brivex-studio\nVersion: 0.3.0\n"));
  // no_version has its Version only in a second paragraph, which is not read, so it fails like an
  // empty Version.
  const auto no_version =
      must(brivex_updater_test::control_archive(folder_.path(), "Package: brivex-studio\n\nVersion: 0.3.0\n"));
  const auto empty_version =
      must(brivex_updater_test::control_archive(folder_.path(), "Package: brivex-studio\nVersion:\n"));
  // A control archive built directly with tar that holds only an md5sums file and no control file.
  const auto no_control = [&] {
    const auto tree = folder_.path() / "md5sums-only";
    std::filesystem::create_directories(tree);
    brivex_updater_test::write_bytes(tree / "md5sums", "");
    const auto archive = folder_.path() / "md5sums-only.tar.gz";
    auto status = brivex_test::run_program({"tar", "-czf", archive.string(), "-C", tree.string(), "./md5sums"});
    EXPECT_TRUE(status && *status == 0);
    return brivex_updater_test::read_bytes(archive);
  }();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;  // empty: not an ar archive at all
    std::string error;  // the start of the error text
  };
  const Case cases[] = {
      {"plain bytes", {}, "the update package is not a Debian package: "},
      {"another first member",
       {{"control.tar.gz", good_control}, {"debian-binary", "2.0\n"}},
       "the update package is not a Debian package: its first member is 'control.tar.gz', not 'debian-binary'"},
      {"another format", {{"debian-binary", "3.0\n"}, {"control.tar.gz", good_control}},
       "the update package is not a Debian package: its format is '3.0', not 2.x"},
      {"no control archive", {{"debian-binary", "2.0\n"}},
       "the update package is not a Debian package: it ends before its control archive"},
      {"data before control", {{"debian-binary", "2.0\n"}, {"data.tar.gz", good_control}},
       "the update package is not a Debian package: its second member is 'data.tar.gz', not the control archive"},
      {"control archive not a tar", {{"debian-binary", "2.0\n"}, {"control.tar.gz", "not a tar archive"}},
       "the update package's control archive cannot be read: "},
      {"no control file", {{"debian-binary", "2.0\n"}, {"control.tar.gz", no_control}},
       "the update package has no control file"},
      {"no Version in the first paragraph", {{"debian-binary", "2.0\n"}, {"control.tar.gz", no_version}},
       "the update package's control file has no Version field"},
      {"empty Version", {{"debian-binary", "2.0\n"}, {"control.tar.gz", empty_version}},
       "the update package's control file has no Version field"},
  };
  for (const auto& c : cases) {
    // An empty member list stands for 4096 copies of one byte, which is not an ar archive at all.
    const auto package = c.members.empty() ? std::string(4096, '\x5a')
                                           : must(brivex_updater_test::ar_archive(folder_.path(), c.members));
    auto version = version_of(package);
    ASSERT_FALSE(version) << c.what << ": read " << *version;
    EXPECT_TRUE(version.error().starts_with(c.error)) << c.what << ": " << version.error();
  }
}

// tar extracts every member in turn, so dpkg reads the last of two control files while a reader
// that stops at the first would check another version than the one installed; a link or a name
// with ".." lets a later member land on the control file under another name.
TEST_F(DebianPackageVersion, RefusesASecondControlFileOrControlArchive) {
  using brivex_updater_test::TarMember;
  // The two control texts differ only in version: checked is the one a reader stopping at the
  // first match would report, installed the one tar would leave on disk.
  const std::string checked = brivex_updater_test::control_text("0.3.0");
  const std::string installed = brivex_updater_test::control_text("0.1.0");
  const std::string two_controls = "the update package's control archive holds more than one control file";
  const std::string a_link = "the update package's control archive holds a link ";
  const std::string dot_dot =
      "the update package's control archive holds a member named with '..' ";
  struct TarCase {
    const char* what;
    std::vector<TarMember> members;
    std::string error;
  };
  // Members are checked in order and the first offending one sets the message. Every spelling that
  // normalises to control ('./', 'control', './/./', '/control', './md5sums/../control') counts as
  // a control file, as does a link named control, so a second one is refused; a lone link named
  // control is not a plain file; a link under another name, symbolic or hard, is refused by name;
  // and a name whose '..' climbs above the archive root is refused by name.
  const TarCase tar_cases[] = {
      {"./control twice", {{"./control", checked}, {"./control", installed}}, two_controls},
      {"./control then control", {{"./control", checked}, {"control", installed}}, two_controls},
      {"control then .//./control", {{"control", checked}, {".//./control", installed}}, two_controls},
      {"./control then /control", {{"./control", checked}, {"/control", installed}}, two_controls},
      {"./control then ./md5sums/../control",
       {{"./control", checked}, {"./md5sums", ""}, {"./md5sums/../control", installed}},
       two_controls},
      {"./control then a link named control",
       {{"./control", checked}, {"./old-control", installed}, {"./control", "", "old-control"}}, two_controls},
      {"control only a link", {{"./old-control", installed}, {"./control", "", "old-control"}},
       "the update package's control file is not a plain file"},
      {"./control then d -> . and d/control",
       {{"./control", checked}, {"./d", "", "."}, {"./d/control", installed}},
       a_link + "('./d')"},
      {"a link to control not named control",
       {{"./control", checked}, {"./md5sums", "", "control"}},
       a_link + "('./md5sums')"},
      {"a hard link to control",
       {{"./control", checked}, {"./copy", "", "./control", true}},
       a_link + "('./copy')"},
      {"./control then ../control",
       {{"./control", checked}, {"../control", installed}},
       dot_dot + "('../control')"},
      {"a name leaving through a folder",
       {{"./control", checked}, {"x/../../y", ""}},
       dot_dot + "('x/../../y')"},
  };
  for (const auto& c : tar_cases) {
    // Each member list becomes the control archive of an otherwise valid package.
    const auto control = must(brivex_updater_test::tar_archive(folder_.path(), c.members));
    const auto package = must(brivex_updater_test::ar_archive(
        folder_.path(), {{"debian-binary", "2.0\n"}, {"control.tar.gz", control}, {"data.tar.gz", ""}}));
    auto version = version_of(package);
    // A case that reads a version is reported as a failure without touching error(), which a
    // value-holding expected does not have.
    if (version) {
      ADD_FAILURE() << c.what << ": read " << *version;
      continue;
    }
    EXPECT_EQ(version.error(), c.error) << c.what;
  }

  // Two control archives whose control files differ in version, used as first and second control
  // members of one package.
  const auto first = must(brivex_updater_test::tar_archive(folder_.path(), {{"./control", checked}}));
  const auto second = must(brivex_updater_test::tar_archive(folder_.path(), {{"./control", installed}}));
  std::string second_plain;
  {
    // The same control archive uncompressed, for a second member in another form.
    brivex_updater_test::write_bytes(folder_.path() / "second.tar.gz", second);
    // gzip -d replaces second.tar.gz with second.tar, giving the same archive with another member
    // suffix.
    auto status = brivex_test::run_program({"gzip", "-d", (folder_.path() / "second.tar.gz").string()});
    ASSERT_TRUE(status && *status == 0);
    second_plain = brivex_updater_test::read_bytes(folder_.path() / "second.tar");
  }
  struct ArCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  };
  // A second control archive is refused whether it repeats the name, uses another compression
  // suffix or comes after data.tar.gz, so the reader looks at members past the data too; the
  // message names both members in order.
  const ArCase ar_cases[] = {
      {"control.tar.gz twice",
       {{"debian-binary", "2.0\n"}, {"control.tar.gz", first}, {"control.tar.gz", second}, {"data.tar.gz", ""}},
       "the update package is not a Debian package: it holds more than one control archive ('control.tar.gz', then "
       "'control.tar.gz')"},
      {"control.tar.gz then control.tar",
       {{"debian-binary", "2.0\n"}, {"control.tar.gz", first}, {"control.tar", second_plain}, {"data.tar.gz", ""}},
       "the update package is not a Debian package: it holds more than one control archive ('control.tar.gz', then "
       "'control.tar')"},
      {"a second control archive after the data",
       {{"debian-binary", "2.0\n"}, {"control.tar.gz", first}, {"data.tar.gz", ""}, {"control.tar", second_plain}},
       "the update package is not a Debian package: it holds more than one control archive ('control.tar.gz', then "
       "'control.tar')"},
  };
  for (const auto& c : ar_cases) {
    const auto package = must(brivex_updater_test::ar_archive(folder_.path(), c.members));
    auto version = version_of(package);
    if (version) {
      ADD_FAILURE() << c.what << ": read " << *version;
      continue;
    }
    EXPECT_EQ(version.error(), c.error) << c.what;
  }

  // One control file among the archive's other members still reads.
  const auto control = must(brivex_updater_test::tar_archive(
      folder_.path(), {{"./md5sums", ""}, {"./control", checked}, {"./postinst", "#!/bin/sh\n"}}));
  const auto package = must(brivex_updater_test::ar_archive(
      folder_.path(), {{"debian-binary", "2.0\n"}, {"control.tar.gz", control}, {"data.tar.gz", ""}}));
  auto version = version_of(package);
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(*version, "0.3.0");
}

}  // namespace
}  // namespace brivex_studio_lib::updater
