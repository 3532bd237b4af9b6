/*
 * Checks how the session settings are loaded from and saved to config.json while no session bus
 * can be reached, so the icecast password stays in the file. The tests cover the defaults for a
 * missing file, the exact saved text and its 0600 mode, and a round trip of edge values. They also
 * cover the reader's messages with line and column, partial objects and positional arrays, unknown
 * keys, unreadable files, a save blocked at config.json.tmp, and text that is not UTF-8. The last
 * test decodes arguments without positions and writes compact JSON. Each test makes its own
 * ConfigHome, so no file leaks from one case to the next.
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
using brivex_test::ConfigHome;
using brivex_test::read_file;
using brivex_test::write_file;

// Registering the environment is what counts, because it makes every test in this binary run
// without a session bus. The pointer is kept only so that the call runs at start-up.
[[maybe_unused]] const auto* const kNoBus =
    ::testing::AddGlobalTestEnvironment(new brivex_test::NoSessionBus);

// This is the exact saved text of a default config in which only the recording folder changes.
// Keys follow the table order with two-space indents, the empty password stays in the file, and
// there is no final line break. The folder is pasted in raw, so pass only text that needs no JSON
// escaping.
std::string default_file_text(const std::string& recording_folder) {
  return "{\n"
         "  \"device_id\": \"\",\n"
         "  \"recording_folder\": \"" + recording_folder + "\",\n"
         "  \"station_name\": \"My Station\",\n"
         "  \"channels\": \"stereo\",\n"
         "  \"channel_l\": null,\n"
         "  \"channel_r\": null,\n"
         "  \"sample_rate\": 48000,\n"
         "  \"buffer_ms\": 0,\n"
         "  \"recording_format\": \"wav\",\n"
         "  \"split_interval_mins\": 60,\n"
         "  \"split_enabled\": true,\n"
         "  \"filename_pattern\": \"{station}_{date}_{time}\",\n"
         "  \"show_listener_count\": true,\n"
         "  \"icecast\": {\n"
         "    \"host\": \"localhost\",\n"
         "    \"port\": 8000,\n"
         "    \"mount\": \"/live\",\n"
         "    \"password\": \"\",\n"
         "    \"name\": \"My Station\",\n"
         "    \"bitrate\": 128\n"
         "  }\n"
         "}";
}

// HOME points at the config home only for the load, so the default folder becomes the home
// followed by brivex-recordings. HOME is restored before any ASSERT, because an ASSERT returns
// early and would skip the restore.
TEST(SessionStore, NoFileLoadsEveryDefaultAndCreatesOnlyTheFolder) {
  ConfigHome home;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.root().c_str(), 1);  // no music folder is configured: home it is
  auto loaded = session::load_session();
  ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->recording_folder, (home.root() / "brivex-recordings").string());
  // The folder is replaced with the default computed under the restored HOME. The whole-struct
  // comparison then checks every other field against SessionConfig{}.
  loaded->recording_folder = session::default_recording_folder();
  EXPECT_EQ(*loaded, session::SessionConfig{});
  EXPECT_EQ(loaded->icecast, (session::IcecastConfig{"localhost", 8000, "/live", "", "My Station", 128}));
  // The load creates the config folder but no file inside it.
  EXPECT_TRUE(std::filesystem::is_directory(home.folder()));
  EXPECT_TRUE(std::filesystem::is_empty(home.folder()));
}

TEST(SessionStore, SavedFileListsEveryKeyInTableOrderWithoutFinalLineBreak) {
  ConfigHome home;
  session::SessionConfig config;
  config.recording_folder = "/rec";
  ASSERT_TRUE(session::save_session(config).has_value());
  EXPECT_EQ(read_file(home.file("config.json")), default_file_text("/rec"));
  EXPECT_EQ(brivex_test::mode_of(home.file("config.json")), 0600u);
}

TEST(SessionStore, RoundTripKeepsEveryValueIncludingThePasswordWithoutService) {
  ConfigHome home;
  // The values go in table order and sit at their limits. channel_l and split_interval_mins are 0,
  // while channel_r and the port are 65535, the largest u16. sample_rate is 4294967295, the
  // largest u32. The folder holds a multi-byte UTF-8 character, the station name holds quotes that
  // need escaping, and filename_pattern is empty.
  session::SessionConfig config{
      "hw:1", "/r\xC3\xA9" "c", "Radio \"Q\"", "mono", 0, 65535, 4294967295u, 20, "flac", 0,
      false, "", false, {"icecast.test", 65535, "/m", "s3cret", "N", 320}};
  ASSERT_TRUE(session::save_session(config).has_value());
  // Without a service, the password is written to the file in plain.
  EXPECT_NE(read_file(home.file("config.json")).find("\"password\": \"s3cret\""),
            std::string::npos);
  auto loaded = session::load_session();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, config);
}

struct LoadCase {
  std::string text;
  std::string error;
};

// Each case expects the reader's exact message. For example, in {"icecast": {"port": 70000}} the
// value takes columns 22 to 26, so the error points at column 26, and 70000 is above the u16
// maximum of 65535. The seven-element array fails because IcecastConfig takes six values.
TEST(SessionStore, BrokenFilesFailWithTheReadersMessageAndPosition) {
  const std::vector<LoadCase> cases = {
      {"", "Failed to parse config: EOF while parsing a value at line 1 column 0"},
      {"{\"icecast\": {\"port\": 70000}}",
       "Failed to parse config: invalid value: integer `70000`, expected u16 at line 1 column 26"},
      {"{\"sample_rate\": 48000.0}",
       "Failed to parse config: invalid type: floating point `48000.0`, expected u32 at line 1 "
       "column 23"},
      {"{\"device_id\": \"a\", \"device_id\": \"a\"}",
       "Failed to parse config: duplicate field `device_id` at line 1 column 30"},
      {"{\"icecast\": {\"host\": \"a\", \"host\": \"b\"}}",
       "Failed to parse config: duplicate field `host` at line 1 column 32"},
      {"{\"icecast\": null}",
       "Failed to parse config: invalid type: null, expected struct IcecastConfig at line 1 "
       "column 16"},
      {"\"x\"",
       "Failed to parse config: invalid type: string \"x\", expected struct SessionConfig at line "
       "1 column 3"},
      {"{\"split_enabled\": 1}",
       "Failed to parse config: invalid type: integer `1`, expected a boolean at line 1 column 19"},
      {"{\"channel_l\": -1}",
       "Failed to parse config: invalid value: integer `-1`, expected u16 at line 1 column 16"},
      {"{\"icecast\": [\"h\", 1, \"/m\", \"p\", \"n\", 128, 0]}",
       "Failed to parse config: invalid length 7, expected fewer elements in array at line 1 "
       "column 44"},
      {"{\"device_id\": \"a\"} {}",
       "Failed to parse config: trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    write_file(home.file("config.json"), c.text);
    auto loaded = session::load_session();
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(loaded.error(), c.error) << c.text;
    // A failed load must not rewrite the file it could not read.
    EXPECT_EQ(read_file(home.file("config.json")), c.text) << "a failed load changes nothing";
  }
}

TEST(SessionStore, NullDeviceIdInASavedFileFailsOnItsLine) {
  ConfigHome home;
  ASSERT_TRUE(session::save_session(session::SessionConfig{}).has_value());
  std::string text = read_file(home.file("config.json"));
  text.replace(text.find("\"\","), 2, "null");
  write_file(home.file("config.json"), text);
  EXPECT_EQ(session::load_session().error(),
            "Failed to parse config: invalid type: null, expected a string at line 2 column 19");
}

// Keys that are missing take their defaults. A positional array fills fields in table order, and
// the nested ["h"] sets only the host. Key names are case-sensitive, so "Device_ID" is an unknown
// key and is ignored. An explicit null for channel_l equals the default.
TEST(SessionStore, PartialObjectsAndArraysTakeDefaultsForWhatIsMissing) {
  struct PartialCase {
    std::string text;
    session::SessionConfig expected;
  };
  session::SessionConfig device_only;
  device_only.device_id = "hw:2";
  session::SessionConfig array_form;
  array_form.device_id = "d";
  array_form.recording_folder = "/f";
  array_form.icecast.host = "h";
  session::SessionConfig channel_null;
  const std::vector<PartialCase> cases = {
      {"{}", session::SessionConfig{}},
      {"{\"device_id\": \"hw:2\"}", device_only},
      {"[\"d\", \"/f\", \"My Station\", \"stereo\", null, null, 48000, 0, \"wav\", 60, true, "
       "\"{station}_{date}_{time}\", true, [\"h\"]]",
       array_form},
      {"{\"channel_l\": null, \"Device_ID\": 5}", channel_null},
  };
  for (const auto& c : cases) {
    ConfigHome home;
    write_file(home.file("config.json"), c.text);
    auto loaded = session::load_session();
    ASSERT_TRUE(loaded.has_value()) << c.text << ": " << loaded.error();
    EXPECT_EQ(*loaded, c.expected) << c.text;
  }
}

// Unknown keys are accepted at the top level and inside icecast. They are lost on the next save,
// which writes exactly the default text.
TEST(SessionStore, UnknownKeysLoadAndAreDroppedOnTheNextSave) {
  ConfigHome home;
  write_file(home.file("config.json"),
             "{\"recording_folder\": \"/rec\", \"extra\": [1, {\"a\": 2}], \"icecast\": "
             "{\"legacy\": true}}");
  auto loaded = session::load_session();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(session::save_session(*loaded).has_value());
  EXPECT_EQ(read_file(home.file("config.json")), default_file_text("/rec"));
}

// A directory in place of the file gives the operating system's error text.
TEST(SessionStore, UnreadableFilesFailWithTheCause) {
  ConfigHome home;
  std::filesystem::create_directories(home.file("config.json"));
  EXPECT_EQ(session::load_session().error(), "Failed to read config: Is a directory (os error 21)");
  std::filesystem::remove(home.file("config.json"));
  // A byte that is not UTF-8 counts as a read failure, not a parse failure, so the message starts
  // with "Failed to read config".
  write_file(home.file("config.json"), "{\"device_id\": \"\xFF\"}");
  EXPECT_EQ(session::load_session().error(),
            "Failed to read config: stream did not contain valid UTF-8");
}

// A directory at config.json.tmp makes the save fail. The error still names config.json, and the
// file from the first save must stay as it was.
TEST(SessionStore, AFailedSaveLeavesThePreviousFile) {
  ConfigHome home;
  session::SessionConfig first;
  first.device_id = "first";
  ASSERT_TRUE(session::save_session(first).has_value());
  const std::string before = read_file(home.file("config.json"));
  std::filesystem::create_directory(home.file("config.json.tmp"));
  session::SessionConfig second;
  second.device_id = "second";
  auto saved = session::save_session(second);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to write " + home.file("config.json").string() +
                               ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(home.file("config.json")), before);
}

TEST(SessionStore, TextThatIsNotUtf8CannotBeSerialized) {
  ConfigHome home;
  session::SessionConfig config;
  // A lone UTF-8 lead byte with no continuation byte fails at serialization, before anything is
  // written, so no file appears.
  config.station_name = "bad \xC3";
  EXPECT_EQ(session::save_session(config).error(),
            "Failed to serialize config: a string is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(home.file("config.json")));
}

// Argument decoding reports the same messages as file loading, but without the "Failed to parse
// config" prefix and without any line or column.
TEST(SessionArgument, DecodesWithoutPositionsAndAnswersInTableOrder) {
  using brivex::json::Context;
  using brivex::json::Origin;
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"device_id": null})", "invalid type: null, expected a string"},
      {R"({"icecast": {"port": 70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"sample_rate": 48000.0})", "invalid type: floating point `48000.0`, expected u32"},
      {R"({"buffer_ms": 1, "buffer_ms": 1})", "duplicate field `buffer_ms`"},
      {R"(7)", "invalid type: integer `7`, expected struct SessionConfig"},
  };
  for (const auto& [text, message] : failures) {
    auto node = brivex::json::parse_node(text, Origin::argument);
    ASSERT_TRUE(node.has_value()) << text;
    auto decoded = session::decode_session_config(*node, Context::argument());
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }

  session::SessionConfig config;
  config.recording_folder = "/r";
  config.channel_r = 3;
  const std::string expected =
      R"({"device_id":"","recording_folder":"/r","station_name":"My Station","channels":"stereo",)"
      R"("channel_l":null,"channel_r":3,"sample_rate":48000,"buffer_ms":0,"recording_format":"wav",)"
      R"("split_interval_mins":60,"split_enabled":true,"filename_pattern":"{station}_{date}_{time}",)"
      R"("show_listener_count":true,"icecast":{"host":"localhost","port":8000,"mount":"/live",)"
      R"("password":"","name":"My Station","bitrate":128}})";
  // The compact form has no spaces or line breaks, keeps the table order and writes channel_r as
  // the number 3.
  EXPECT_EQ(brivex::json::write_compact(session::session_config_json(config)).value(), expected);
  // Decoding that compact text must give back a config equal to the one written.
  auto back = session::decode_session_config(
      brivex::json::parse_node(expected, Origin::argument).value(), Context::argument());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, config);
}

}  // namespace
