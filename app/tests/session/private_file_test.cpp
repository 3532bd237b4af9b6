/*
 * Checks write_private and read_text_if_present. write_private fills temporary_path(target) and
 * then renames it over the target, leaving the result owner-only (0600); the failure cases show
 * which file keeps which content when either step fails. read_text_if_present returns an empty
 * optional for an absent file and an error for text that is not UTF-8. The WritePrivate fixture
 * creates the configuration folder first, so only the condition a test sets up can make it fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session_test_env.hpp"
#include "state/private_file.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::mode_of;
using brivex_test::read_file;
using brivex_test::write_file;

class WritePrivate : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home_.folder()); }
  ConfigHome home_;
};

// ".tmp" is appended to the whole file name, and the dots inside the name are kept.
TEST_F(WritePrivate, TemporaryNameReplacesTheExtension) {
  EXPECT_EQ(session::temporary_path("/c/config.json"), "/c/config.json.tmp");
  EXPECT_EQ(session::temporary_path("/c/station-p.json"), "/c/station-p.json.tmp");
  EXPECT_EQ(session::temporary_path("/c/station-127.0.0.1_80.json"),
            "/c/station-127.0.0.1_80.json.tmp");
}

// A zero umask would let a newly created file be readable by others, yet the result is still 0600.
// The umask is restored before the assertions, so a failure does not leave it changed. After
// success no temporary file remains.
TEST_F(WritePrivate, WritesOwnerOnlyWhateverTheUmask) {
  const auto target = home_.file("auth.json");
  const mode_t old_umask = ::umask(0);
  auto written = session::write_private(target, "{}");
  ::umask(old_umask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(session::temporary_path(target)));
}

// The leftover is longer than the new content, and the result is exactly "new", so the temporary
// file is truncated. The target's earlier 0644 mode becomes 0600.
TEST_F(WritePrivate, ALeftOverTemporaryFileIsTruncatedAndMadeOwnerOnly) {
  const auto target = home_.file("auth.json");
  const auto temporary = session::temporary_path(target);
  write_file(temporary, "a much longer leftover from an older failed write");
  std::filesystem::permissions(temporary, std::filesystem::perms(0644));
  write_file(target, "old");
  std::filesystem::permissions(target, std::filesystem::perms(0644));

  ASSERT_TRUE(session::write_private(target, "new").has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
}

// A non-empty directory at the target makes the rename fail. Its content stays as it was, and the
// temporary file is kept holding "new" at 0600.
TEST_F(WritePrivate, AFailedRenameKeepsTheTargetAndTheTemporaryFile) {
  const auto target = home_.file("config.json");
  std::filesystem::create_directory(target);
  write_file(target / "inside", "old");

  auto written = session::write_private(target, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Failed to write " + target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(target / "inside"), "old");
  EXPECT_EQ(read_file(session::temporary_path(target)), "new");
  EXPECT_EQ(mode_of(session::temporary_path(target)), 0600u);
}

// A directory at the temporary name makes the open fail before anything reaches the target, which
// keeps "old".
TEST_F(WritePrivate, AFailedOpenKeepsTheOldContent) {
  const auto target = home_.file("config.json");
  write_file(target, "old");
  std::filesystem::create_directory(session::temporary_path(target));

  auto written = session::write_private(target, "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Failed to write " + target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(target), "old");
}

// A symlink at the temporary name makes the write fail. The file it points to keeps its content.
TEST_F(WritePrivate, ALinkAtTheTemporaryNameIsNotFollowed) {
  const auto target = home_.file("auth.json");
  const auto elsewhere = home_.root() / "elsewhere";
  write_file(elsewhere, "untouched");
  std::filesystem::create_symlink(elsewhere, session::temporary_path(target));

  EXPECT_FALSE(session::write_private(target, "secret").has_value());
  EXPECT_EQ(read_file(elsewhere), "untouched");
}

// The parent folder does not exist, so the open fails with os error 2. The byte in its name that
// is not UTF-8 appears in the message as the replacement sequence.
TEST_F(WritePrivate, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  const auto target = home_.folder() / "missing\xFF" / "config.json";
  auto written = session::write_private(target, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Failed to write " + home_.folder().string() +
                                 "/missing\xEF\xBF\xBD/config.json: No such file or directory "
                                 "(os error 2)");
}

// A truncated multibyte sequence gives the fixed UTF-8 error. An absent file gives a value holding
// an empty optional, not an error.
TEST_F(WritePrivate, ReadingRefusesTextThatIsNotUtf8) {
  const auto path = home_.file("config.json");
  write_file(path, "{\"a\": \"\xC3\"}");
  auto text = session::read_text_if_present(path);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(session::read_text_if_present(home_.file("absent.json")).value().has_value());
}

}  // namespace
