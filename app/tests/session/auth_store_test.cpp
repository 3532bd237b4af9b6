/*
 * Checks how login data (AuthData: token, optional expiry, station slug) is decoded, saved, loaded
 * and cleared. decode_auth_data reads a node tree from parse_node, which keeps repeated keys so
 * they can be reported. It accepts either an object or a three-element array in the order token,
 * expiry, slug. Loading from a file prefixes errors with "Failed to parse auth:" and appends the
 * position. The optional profile picks the file: none gives auth.json, and profile p gives
 * auth-p.json under the folder ConfigHome stands for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "session_test_env.hpp"
#include "state/session.hpp"

namespace {

namespace session = brivex::state::session;
using brivex::json::Context;
using brivex::json::Origin;
using brivex_test::ConfigHome;
using brivex_test::read_file;
using brivex_test::write_file;

// An object needs token and station_slug. expires_at may be absent or null, but if present it must
// be a string. Unknown fields are ignored, and field names are case-sensitive, so "Token" leaves
// token missing. The array form needs exactly three elements: too few reports the expected count,
// and too many reports "fewer elements". Any other top-level type is refused.
TEST(AuthArgument, ReadingRulesOfTheCommandArgument) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {R"({"token": "t", "station_slug": "s"})", ""},
      {R"({"token": "t", "expires_at": null, "station_slug": "s", "other": 1})", ""},
      {R"(["t", "2027-01-01", "s"])", ""},
      {R"({"token": "t"})", "missing field `station_slug`"},
      {R"({"expires_at": "x"})", "missing field `token`"},
      {R"({"token": null, "station_slug": "s"})", "invalid type: null, expected a string"},
      {R"({"token": "t", "station_slug": "s", "expires_at": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"token": "t", "token": "t", "station_slug": "s"})", "duplicate field `token`"},
      {R"({"Token": "t", "station_slug": "s"})", "missing field `token`"},
      {R"(["t", null])", "invalid length 2, expected struct AuthData with 3 elements"},
      {R"([])", "invalid length 0, expected struct AuthData with 3 elements"},
      {R"(["t", null, "s", "x"])", "invalid length 4, expected fewer elements in array"},
      {R"("t")", "invalid type: string \"t\", expected struct AuthData"},
      {R"(null)", "invalid type: null, expected struct AuthData"},
  };
  // Every text is valid JSON, so parsing must succeed and any failure comes from decoding.
  // Context::argument() keeps positions out of the messages.
  for (const auto& c : cases) {
    auto node = brivex::json::parse_node(c.text, Origin::argument);
    ASSERT_TRUE(node.has_value()) << c.text;
    auto auth = session::decode_auth_data(*node, Context::argument());
    if (c.error.empty()) {
      EXPECT_TRUE(auth.has_value()) << c.text << ": " << auth.error();
    } else {
      ASSERT_FALSE(auth.has_value()) << c.text;
      EXPECT_EQ(auth.error(), c.error) << c.text;
    }
  }
}

// The saved file lists fields in struct order, not key order, writes null for a missing expiry and
// escapes the quote inside the token. It is created owner-only (0600). The loaded result is an
// expected holding an optional, hence value() and the double dereference. auth_data_json keeps the
// same field order in compact form.
TEST(AuthStore, WithoutServiceTheTokenStaysInTheOwnerOnlyFile) {
  ConfigHome home;
  const session::AuthData auth{"tok\"en", std::nullopt, "slug"};
  ASSERT_TRUE(session::save_auth(auth, std::nullopt).has_value());
  EXPECT_EQ(read_file(home.file("auth.json")),
            "{\n  \"token\": \"tok\\\"en\",\n  \"expires_at\": null,\n  \"station_slug\": \"slug\"\n}");
  EXPECT_EQ(brivex_test::mode_of(home.file("auth.json")), 0600u);
  auto loaded = session::load_auth(std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->value(), auth);
  EXPECT_EQ(brivex::json::write_compact(session::auth_data_json(**loaded)).value(),
            R"({"token":"tok\"en","expires_at":null,"station_slug":"slug"})");
}

// A missing profile and an empty one map to auth.json and auth-.json. Each file is saved, loaded
// and cleared independently of the other.
TEST(AuthStore, NoProfileAndTheEmptyProfileAreDifferentFiles) {
  ConfigHome home;
  ASSERT_TRUE(session::save_auth({"a", "x", "s"}, std::nullopt).has_value());
  ASSERT_TRUE(session::save_auth({"b", std::nullopt, "s"}, "").has_value());
  EXPECT_EQ(session::load_auth(std::nullopt).value()->token, "a");
  EXPECT_EQ(session::load_auth("").value()->token, "b");
  EXPECT_TRUE(std::filesystem::exists(home.file("auth-.json")));
  ASSERT_TRUE(session::clear_auth("").has_value());
  EXPECT_FALSE(session::load_auth("").value().has_value());
  EXPECT_TRUE(session::load_auth(std::nullopt).value().has_value());
}

TEST(AuthStore, FileTextRulesWithPositions) {
  struct Case {
    std::string text;
    std::string error;  // empty: loads nothing (no token anywhere)
  };
  const std::vector<Case> cases = {
      {"{\"expires_at\": null, \"station_slug\": \"s\"}", ""},
      {"{\"token\": \"t\"}", "Failed to parse auth: missing field `station_slug` at line 1 column 14"},
      {"[\"t\", null]",
       "Failed to parse auth: invalid length 2, expected struct AuthData with 3 elements at line 1 "
       "column 11"},
      {"{\"token\": 1, \"station_slug\": \"s\"}",
       "Failed to parse auth: invalid type: integer `1`, expected a string at line 1 column 11"},
      {"{\"station_slug\": \"s\",\n\"station_slug\": \"s\"}",
       "Failed to parse auth: duplicate field `station_slug` at line 2 column 14"},
      {"", "Failed to parse auth: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    write_file(home.file("auth.json"), c.text);
    auto loaded = session::load_auth(std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << c.text << ": " << loaded.error();
      EXPECT_FALSE(loaded->has_value()) << c.text;
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.text;
      EXPECT_EQ(loaded.error(), c.error) << c.text;
    }
  }
}

// The three-element array form is accepted from a file too, here through profile "p".
TEST(AuthStore, ArrayFormInTheFileLoads) {
  ConfigHome home;
  write_file(home.file("auth-p.json"), "[\"t\", \"2027\", \"s\"]");
  EXPECT_EQ(session::load_auth("p").value().value(), (session::AuthData{"t", "2027", "s"}));
}

// Clearing a file that does not exist succeeds. Once a non-empty directory sits at auth-x.json,
// clearing and loading both fail with the OS error text, each under its own prefix.
TEST(AuthStore, ClearReportsWhatItCannotRemove) {
  ConfigHome home;
  EXPECT_TRUE(session::clear_auth("x").has_value());
  std::filesystem::create_directories(home.file("auth-x.json") / "inside");
  EXPECT_EQ(session::clear_auth("x").error(), "Failed to clear auth: Is a directory (os error 21)");
  EXPECT_EQ(session::load_auth("x").error(), "Failed to read auth: Is a directory (os error 21)");
}

}  // namespace
