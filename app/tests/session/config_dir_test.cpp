/*
 * Checks how session code names and places its files. sanitize_profile turns a profile into a safe
 * part of a file name, and config_path, station_path and auth_path join names under the
 * configuration folder, creating that folder on each lookup. The folder comes from XDG_CONFIG_HOME
 * when it is absolute, otherwise from HOME. The recording folder is covered both through the pure
 * recording_folder_from and through default_recording_folder, which reads the user-dirs file. A
 * NoSessionBus global environment is registered for every test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_test_env.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;

// AddGlobalTestEnvironment takes ownership of the object. Calling it in a namespace-scope
// initializer registers it before RUN_ALL_TESTS starts; the pointer is kept only so the call
// happens.
[[maybe_unused]] const auto* const kNoBus =
    ::testing::AddGlobalTestEnvironment(new brivex_test::NoSessionBus);

// ASCII letters, digits, "-" and "." are kept. Any other character becomes one underscore, so a
// multibyte character yields a single "_", and so does a byte that is not valid UTF-8. Dots
// survive, so "../x" keeps ".." but loses its slash.
TEST(SanitizeProfile, KeepsLettersDigitsDashAndDotAndMapsEachOtherCharacterToOneUnderscore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"localhost_8080", "localhost_8080"},
      {"127.0.0.1_8000", "127.0.0.1_8000"},
      {"a:b", "a_b"},
      {"a/b", "a_b"},
      {"a;b", "a_b"},
      {"../x", ".._x"},
      {"caf\xC3\xA9", "caf_"},
      {"\xF0\x9F\x8E\xB5 x", "__x"},
      {"Az-09.", "Az-09."},
      {"a\xFF" "b", "a_b"},
  };
  for (const auto& [profile, expected] : cases) {
    EXPECT_EQ(session::sanitize_profile(profile), expected) << profile;
  }
}

// With no profile the name has no suffix, and an empty profile still adds "-". Profiles that
// differ only in replaced characters, such as "a:b" and "a/b", share one path.
TEST(ConfigPaths, FileNamesFollowTheProfile) {
  ConfigHome home;
  EXPECT_EQ(session::config_path().value(), home.file("config.json"));
  EXPECT_EQ(session::station_path(std::nullopt).value(), home.file("station.json"));
  EXPECT_EQ(session::station_path("").value(), home.file("station-.json"));
  EXPECT_EQ(session::station_path("localhost_8080").value(), home.file("station-localhost_8080.json"));
  EXPECT_EQ(session::auth_path(std::nullopt).value(), home.file("auth.json"));
  EXPECT_EQ(session::auth_path("").value(), home.file("auth-.json"));
  EXPECT_EQ(session::auth_path("a:b").value(), session::auth_path("a/b").value());
  EXPECT_EQ(session::auth_path("../x").value(), home.file("auth-.._x.json"));
}

// XDG_CONFIG_HOME points at folders that do not exist yet. The lookup creates them along with
// com.brivex.studio. After removal, load_auth recreates the folder and reports no data rather than
// an error.
TEST(ConfigPaths, EveryLookupCreatesTheFolderWithItsParents) {
  ConfigHome home;
  const auto nested = home.root() / "deeper" / "still";
  ::setenv("XDG_CONFIG_HOME", nested.c_str(), 1);
  ASSERT_TRUE(session::auth_path(std::nullopt).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(nested / "com.brivex.studio"));

  std::filesystem::remove_all(home.root() / "deeper");
  auto missing = session::load_auth(std::nullopt);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(std::filesystem::is_directory(nested / "com.brivex.studio"));
}

// A relative XDG_CONFIG_HOME is ignored in favour of $HOME/.config. HOME is restored afterwards so
// later tests see the old value.
TEST(ConfigPaths, RelativeXdgConfigHomeFallsBackToHome) {
  ConfigHome home;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(session::config_path().value(),
            home.root() / ".config" / "com.brivex.studio" / "config.json");
  ::setenv("HOME", saved_home.c_str(), 1);
}

// With a regular file where the configuration folder belongs, each load, save and clear fails with
// the same create-folder error. The file's content is left untouched.
TEST(ConfigPaths, AFileInThePlaceOfTheFolderFailsEveryOperation) {
  ConfigHome home;
  brivex_test::write_file(home.folder(), "not a folder");
  const std::string expected = "Failed to create config dir: File exists (os error 17)";
  EXPECT_EQ(session::load_session().error(), expected);
  EXPECT_EQ(session::save_session(session::SessionConfig{}).error(), expected);
  EXPECT_EQ(session::load_station("p").error(), expected);
  EXPECT_EQ(session::save_station(nullptr, "p").error(), expected);
  EXPECT_EQ(session::clear_station("p").error(), expected);
  EXPECT_EQ(session::load_auth(std::nullopt).error(), expected);
  EXPECT_EQ(session::save_auth(session::AuthData{"t", std::nullopt, "s"}, std::nullopt).error(),
            expected);
  EXPECT_EQ(session::clear_auth(std::nullopt).error(), expected);
  EXPECT_EQ(brivex_test::read_file(home.folder()), "not a folder");
}

// Music folder first, then home, then /tmp, each with brivex-recordings appended. A home path byte
// that is not UTF-8 appears in the result as the replacement sequence.
TEST(RecordingFolder, MusicThenHomeThenTmp) {
  using Path = std::optional<std::filesystem::path>;
  struct Case {
    Path music;
    Path home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/m/Music", "/h", "/m/Music/brivex-recordings"},
      {std::nullopt, "/h", "/h/brivex-recordings"},
      {std::nullopt, std::nullopt, "/tmp/brivex-recordings"},
      {std::nullopt, "/h\xFFo", "/h\xEF\xBF\xBDo/brivex-recordings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::recording_folder_from(c.music, c.home), c.expected);
  }
}

// HOME points at the same root that holds user-dirs.dirs, so "$HOME/Tunes" expands under it. A
// SessionConfig built by default also takes its recording_folder from this lookup.
TEST(RecordingFolder, DefaultFollowsTheUserDirsFileAfresh) {
  ConfigHome home;  // the user-dirs file sits in the configuration home
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.root().c_str(), 1);
  const auto user_dirs = home.root() / "user-dirs.dirs";

  brivex_test::write_file(user_dirs, "XDG_MUSIC_DIR=\"/srv/test-music\"\n");
  EXPECT_EQ(session::default_recording_folder(), "/srv/test-music/brivex-recordings");
  EXPECT_EQ(session::SessionConfig{}.recording_folder, "/srv/test-music/brivex-recordings");

  // GLib keeps a folder it has seen once even when the entry goes away, so the entry is
  // changed rather than removed here; the home fallback is covered by the store tests.
  brivex_test::write_file(user_dirs, "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  EXPECT_EQ(session::default_recording_folder(),
            (home.root() / "Tunes" / "brivex-recordings").string());
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
