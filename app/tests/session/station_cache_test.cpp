/*
 * Tests the station cache: save_station writes a JSON value into the config home's folder as
 * station.json, or as station-<name>.json when a name is given; load_station reads it back as an
 * expected holding an optional value; and clear_station removes the file. Each test creates a
 * ConfigHome before any session call, so every path lands in a fresh folder named by
 * XDG_CONFIG_HOME. The checks cover sorted key order at every depth, owner-only file mode, exact
 * round trips of any JSON value, the parser's depth limit and error positions, and the error text
 * when the file's path is a directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "session_test_env.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;
using brivex_test::ConfigHome;
using brivex_test::read_file;
using brivex_test::write_file;
using nlohmann::json;

// The text lists keys out of alphabetical order (name first, credentials fourth), so the
// sorted-order checks below have something to reorder.
json station_arriving_in_service_order() {
  auto value = brivex::json::parse(
      R"({"name":"N","slug":"n","stream_url":"https://s/n","credentials":{"host":"h","port":8000,
          "mount":"/m","password":"pw"},"description":"d","theme":{"bg":"#000","accent":"#fff",
          "text":"#eee","logoUrl":"https://s/l.png","logoSize":64},"logoUploadEnabled":false,
          "timezone":"UTC","location":"L","schedule":{"shows":[{"name":"Morning","date":"2026-12-16",
          "startTime":"08:00","endTime":"10:00"}]}})",
      brivex::json::Origin::argument);
  // EXPECT rather than ASSERT because ASSERT cannot return a value; on a parse failure the null
  // returned makes every later comparison fail instead of crashing.
  EXPECT_TRUE(value.has_value());
  return value.value_or(nullptr);
}

// Keys come back in the object's iteration order, so comparing this list with a sorted vector
// checks the order load_station hands back.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// With nothing saved, the load still succeeds with an empty optional and leaves the config folder
// created, and clearing a file that does not exist counts as success.
TEST(StationCache, MissingCacheLoadsAsNothingAndClearsAsSuccess) {
  ConfigHome home;
  auto loaded = session::load_station(std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(std::filesystem::is_directory(home.folder()));
  EXPECT_TRUE(session::clear_station(std::nullopt).has_value());
}

// The prefix shows two-space indentation with credentials first and host first inside it, so
// nested keys are sorted too; the suffix shows timezone last and no trailing newline. 0600 is
// owner read and write only.
TEST(StationCache, KeysAreWrittenAndReturnedSortedAtEveryDepth) {
  ConfigHome home;
  ASSERT_TRUE(session::save_station(station_arriving_in_service_order(), "p").has_value());
  const std::string text = read_file(home.file("station-p.json"));
  EXPECT_TRUE(text.starts_with("{\n  \"credentials\": {\n    \"host\": \"h\",\n"));
  EXPECT_TRUE(text.ends_with("\n  \"timezone\": \"UTC\"\n}"));
  EXPECT_EQ(brivex_test::mode_of(home.file("station-p.json")), 0600u);

  auto loaded = session::load_station("p");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  const json& station = **loaded;
  EXPECT_EQ(keys_of(station),
            (std::vector<std::string>{"credentials", "description", "location",
                                      "logoUploadEnabled", "name", "schedule", "slug",
                                      "stream_url", "theme", "timezone"}));
  EXPECT_EQ(keys_of(station["theme"]),
            (std::vector<std::string>{"accent", "bg", "logoSize", "logoUrl", "text"}));
  // Equality with a freshly parsed copy shows no field was lost or changed on the way through the
  // file.
  EXPECT_EQ(station, station_arriving_in_service_order());
  // Without a secret service the password stays in the owner-only file.
  EXPECT_EQ(station["credentials"]["password"], "pw");
}

// Covers non-object values, the largest unsigned 64-bit integer, doubles near both ends of the
// range, and credentials with no password, an empty password or no object at all; each must come
// back untouched. Every value gets its own ConfigHome, so a failed save can never load the
// previous value's file.
TEST(StationCache, AnyValueIsKeptAsItCame) {
  const std::vector<std::string> values = {
      "null", "true", "-12", "18446744073709551615", "0.5", "\"text\"", "[]", "{}",
      R"({"credentials":{"host":"h"}})", R"({"credentials":{"password":""}})",
      R"({"credentials":"none","big":1e300,"tiny":-1.5e-300})"};
  for (const auto& text : values) {
    ConfigHome home;
    const json value = brivex::json::parse(text, brivex::json::Origin::argument).value();
    ASSERT_TRUE(session::save_station(value, std::nullopt).has_value()) << text;
    auto loaded = session::load_station(std::nullopt);
    ASSERT_TRUE(loaded.has_value()) << text << ": " << loaded.error();
    ASSERT_TRUE(loaded->has_value()) << text;
    EXPECT_EQ(**loaded, value) << text;
    // The file must equal write_pretty of the loaded value byte for byte, so the saved format is
    // exactly the pretty writer's output.
    EXPECT_EQ(brivex::json::write_pretty(**loaded).value(),
              read_file(home.file("station.json")))
        << text;
  }
}

TEST(StationCache, DepthLimitAndBrokenTextFailTheLoad) {
  ConfigHome home;
  write_file(home.file("station.json"), std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(session::load_station(std::nullopt).has_value());
  write_file(home.file("station.json"), std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(session::load_station(std::nullopt).error(),
            "Failed to parse station: recursion limit exceeded at line 1 column 128");
  write_file(home.file("station.json"), "{\n  \"name\": \"a\",\n  \"name\" \"b\"\n}");
  EXPECT_EQ(session::load_station(std::nullopt).error(),
            "Failed to parse station: expected `:` at line 3 column 10");
  write_file(home.file("station.json"), "{\"name\": \"a\", \"name\": \"b\"}");
  EXPECT_EQ(session::load_station(std::nullopt).value().value(), json({{"name", "b"}}));
}

// After a clear the load sees nothing. A directory with a child at the file's path then makes both
// clear and load fail, with the system's error text after each prefix.
TEST(StationCache, ClearRemovesTheFileAndReportsWhatItCannotRemove) {
  ConfigHome home;
  ASSERT_TRUE(session::save_station(json{{"a", 1}}, "q").has_value());
  ASSERT_TRUE(session::clear_station("q").has_value());
  EXPECT_FALSE(std::filesystem::exists(home.file("station-q.json")));
  EXPECT_FALSE(session::load_station("q").value().has_value());

  std::filesystem::create_directories(home.file("station-q.json") / "inside");
  EXPECT_EQ(session::clear_station("q").error(),
            "Failed to clear station: Is a directory (os error 21)");
  EXPECT_EQ(session::load_station("q").error(),
            "Failed to read station: Is a directory (os error 21)");
}

}  // namespace
