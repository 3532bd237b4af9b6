// Runs inside a private D-Bus session with an unlocked keyring (tests/support/with-keyring.sh).
#include <gtest/gtest.h>

#include <string>

#include "session_test_env.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::read_file;
using brivex_test::write_file;
using nlohmann::json;

// SetUp stores and clears a throwaway entry under probe.json. If no service answers, every test
// stops early with one clear message instead of failing later in an unclear way.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the keyring wrapper";
    ASSERT_TRUE(session::store_secret("probe.json", "token", "probe"))
        << "no reachable secret service";
    session::clear_secret("probe.json", "token");
  }
  // Each test gets its own config folder, so the files of one test never reach another.
  ConfigHome home_;
};

// Entries are keyed by file name and field. A second store for the same pair replaces the value,
// so "three" replaces "one". The other file keeps "two", and another field of the same file has no
// entry.
TEST_F(SecretService, EntriesAreKeptPerFileAndField) {
  ASSERT_TRUE(session::store_secret("auth-a.json", "token", "one"));
  ASSERT_TRUE(session::store_secret("auth-b.json", "token", "two"));
  ASSERT_TRUE(session::store_secret("auth-a.json", "token", "three"));
  EXPECT_EQ(session::lookup_secret("auth-a.json", "token"), "three");
  EXPECT_EQ(session::lookup_secret("auth-b.json", "token"), "two");
  EXPECT_EQ(session::lookup_secret("auth-a.json", "icecast.password"), std::nullopt);
  session::clear_secret("auth-a.json", "token");
  session::clear_secret("auth-a.json", "token");  // a missing entry is no failure
  EXPECT_EQ(session::lookup_secret("auth-a.json", "token"), std::nullopt);
  EXPECT_EQ(session::lookup_secret("auth-b.json", "token"), "two");
  session::clear_secret("auth-b.json", "token");
}

TEST_F(SecretService, TheTokenLeavesTheFileAndComesBackOnLoad) {
  const std::string token = "bearer-7f3a9c";
  // Profile "p" puts the settings in auth-p.json, and that file name is also the key of the
  // keyring entry.
  ASSERT_TRUE(session::save_auth({token, "2027-01-01T00:00:00Z", "radio"}, "p").has_value());
  const std::string text = read_file(home_.file("auth-p.json"));
  // The token key is left out entirely rather than blanked, and the text ends without a line
  // break.
  EXPECT_EQ(text, "{\n  \"expires_at\": \"2027-01-01T00:00:00Z\",\n  \"station_slug\": \"radio\"\n}");
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(brivex_test::mode_of(home_.file("auth-p.json")), 0600u);
  // The token is kept only in the keyring, under the file name and the field "token".
  EXPECT_EQ(session::lookup_secret("auth-p.json", "token"), token);

  auto loaded = session::load_auth("p");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->value(), (session::AuthData{token, "2027-01-01T00:00:00Z", "radio"}));

  // Without its entry the file alone means signed out.
  session::clear_secret("auth-p.json", "token");
  // value() opens the load result, and the empty inner optional means signed out.
  EXPECT_FALSE(session::load_auth("p").value().has_value());
}

// An older file with the token in plain still loads, because the token is read straight from the
// file.
TEST_F(SecretService, APlainTokenOfAnOlderFileMovesOnTheNextSave) {
  write_file(home_.file("auth.json"),
             "{\n  \"token\": \"old-plain\",\n  \"expires_at\": null,\n  \"station_slug\": \"s\"\n}");
  auto loaded = session::load_auth(std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->token, "old-plain");

  // Saving the loaded data moves the token into the keyring. The load after it then gets the token
  // from the keyring alone.
  ASSERT_TRUE(session::save_auth(**loaded, std::nullopt).has_value());
  EXPECT_EQ(read_file(home_.file("auth.json")).find("old-plain"), std::string::npos);
  EXPECT_EQ(session::load_auth(std::nullopt).value().value().token, "old-plain");
}

// clear_auth removes the keyring entry. Saving an empty token also removes the entry, but it
// writes "" into the file, so the next load gives an empty token rather than signed out.
TEST_F(SecretService, ClearingAndEmptyValuesRemoveTheEntry) {
  ASSERT_TRUE(session::save_auth({"t1", std::nullopt, "s"}, std::nullopt).has_value());
  ASSERT_TRUE(session::clear_auth(std::nullopt).has_value());
  EXPECT_EQ(session::lookup_secret("auth.json", "token"), std::nullopt);

  ASSERT_TRUE(session::save_auth({"t2", std::nullopt, "s"}, std::nullopt).has_value());
  ASSERT_TRUE(session::save_auth({"", std::nullopt, "s"}, std::nullopt).has_value());
  EXPECT_EQ(session::lookup_secret("auth.json", "token"), std::nullopt);
  EXPECT_EQ(read_file(home_.file("auth.json")),
            "{\n  \"token\": \"\",\n  \"expires_at\": null,\n  \"station_slug\": \"s\"\n}");
  EXPECT_EQ(session::load_auth(std::nullopt).value().value().token, "");
}

// The password moves to the entry for config.json and the field icecast.password. The saved
// icecast object then ends with name and bitrate, with no password key between mount and name.
TEST_F(SecretService, TheIcecastPasswordOfTheSessionSettings) {
  session::SessionConfig config;
  config.recording_folder = "/rec";
  config.icecast.password = "hackme";
  ASSERT_TRUE(session::save_session(config).has_value());
  const std::string text = read_file(home_.file("config.json"));
  EXPECT_EQ(text.find("hackme"), std::string::npos);
  EXPECT_EQ(text.find("password"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"name\": \"My Station\",\n    \"bitrate\": 128\n  }\n}"));
  EXPECT_EQ(session::load_session().value(), config);

  // An empty password removes the entry, and the load gives back "" rather than nothing.
  config.icecast.password.clear();
  ASSERT_TRUE(session::save_session(config).has_value());
  EXPECT_EQ(session::lookup_secret("config.json", "icecast.password"), std::nullopt);
  EXPECT_EQ(session::load_session().value().icecast.password, "");
}

// The station's credentials.password goes to the keyring, and the load merges it back into the
// same JSON. The file lists its keys in alphabetical order, so credentials comes before name.
TEST_F(SecretService, TheStationPasswordIsMergedBackOnLoad) {
  const json station = {{"name", "N"},
                        {"credentials", {{"host", "h"}, {"mount", "/m"}, {"password", "src-pw"}}}};
  ASSERT_TRUE(session::save_station(station, "p").has_value());
  const std::string text = read_file(home_.file("station-p.json"));
  EXPECT_EQ(text, "{\n  \"credentials\": {\n    \"host\": \"h\",\n    \"mount\": \"/m\"\n  },\n"
                  "  \"name\": \"N\"\n}");
  EXPECT_EQ(session::load_station("p").value().value(), station);

  // A profile without a password must not get the old one back.
  json without = station;
  // Saving without a password must also remove the old entry. Otherwise the load would merge
  // "src-pw" back in and would no longer equal the saved JSON.
  without["credentials"].erase("password");
  ASSERT_TRUE(session::save_station(without, "p").has_value());
  EXPECT_EQ(session::load_station("p").value().value(), without);

  // The password is saved again first, so that clear_station is shown to remove a real entry.
  ASSERT_TRUE(session::save_station(station, "p").has_value());
  ASSERT_TRUE(session::clear_station("p").has_value());
  EXPECT_EQ(session::lookup_secret("station-p.json", "credentials.password"), std::nullopt);
}

}  // namespace
