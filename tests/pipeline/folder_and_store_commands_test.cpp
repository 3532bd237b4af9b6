/*
 * Exercises the folder and store commands of the invoke harness end to end through InvokeClient,
 * one child process per test. Each test spawns the harness with a changed environment (a PATH
 * holding only a stub, or a private XDG_CONFIG_HOME), sends commands and compares each answer's
 * one-line text. TempFolder gives each test a scratch directory that is deleted when it goes out
 * of scope. read_file and zombies_of observe side effects the answers cannot show: what the stub
 * wrote, and whether the harness reaped its children. Calls run in order within a test, because
 * later answers depend on the files earlier calls wrote.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "invoke_client.hpp"

namespace {

using namespace std::chrono_literals;
using brivex_test::InvokeClient;
using nlohmann::json;

// A private folder removed with everything in it.
class TempFolder {
 public:
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of a local
  // string rather than a temporary path.
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivex-cmd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps removal failures from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A missing file leaves the stream failed and yields an empty string, which the polling loop below
// treats as "not written yet".
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Children of `parent` that have exited but were never waited for.
std::vector<std::string> zombies_of(pid_t parent) {
  std::vector<std::string> zombies;
  // Entries that are not processes, or processes that vanish mid-scan, have no readable stat and
  // are skipped by the getline check.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For a line such as "42 (a b) Z 7 ...", rfind finds the ')' at index 7, and skipping ") "
    // lands on 'Z', so state reads 'Z' and ppid reads 7.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state == 'Z') zombies.push_back(line);
  }
  return zombies;
}

TEST(FolderCommands, OpenFolderWithoutXdgOpenOnThePathFails) {
  TempFolder empty;
  // A PATH naming only an empty folder means no opener program can be found, so the spawn itself
  // fails and that failure comes back as the error answer.
  InvokeClient harness({"PATH=" + empty.path().string()});
  EXPECT_EQ(harness.call("open_folder", {{"path", "/tmp"}}).text(),
            "error:Failed to open folder: No such file or directory (os error 2)");
  EXPECT_EQ(harness.finish(), 0);
}

TEST(FolderCommands, OpenFolderHandsThePathOverUnchangedAndLeavesNoZombie) {
  TempFolder bin;
  const auto log = bin.path() / "arguments";
  {
    // The stub records how many arguments it got and the first one, byte for byte, with shell
    // built-ins only: nothing else is on its PATH. What it prints must not reach the answers.
    std::ofstream stub(bin.path() / "xdg-open");
    // The log receives "$#", a newline and "$1", so the expected "1\n" + path proves the path
    // arrived as exactly one argument with no splitting or shell expansion.
    stub << "#!/bin/sh\necho 'stub output'\nprintf '%s\\n%s' \"$#\" \"$1\" > \"" << log.string()
         << "\"\n";
  }
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  InvokeClient harness({"PATH=" + bin.path().string()});
  const std::vector<std::string> paths = {
      "/home/operator/My Recordings",
      "-rf --help",
      "/srv/Émissions/Café del Mar ☕",
      "/tmp/$(touch injected); echo `id` | cat > x",
      "/no/such/folder",
  };
  for (const auto& path : paths) {
    // Removing the previous log keeps the poll below from being satisfied by the last path's
    // output.
    std::filesystem::remove(log);
    EXPECT_EQ(harness.call("open_folder", {{"path", path}}).text(), "ok:null") << path;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // open_folder answers before the stub has necessarily run, so the test polls until the log has
    // content or fifteen seconds pass.
    while (read_file(log).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(read_file(log), "1\n" + path);
  }
  // A path passed through a shell would have run the touch and created this file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "injected"));
  // The waiter must collect every stub once it has exited, which a busy machine makes late.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!zombies_of(harness.pid()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(zombies_of(harness.pid()).empty());
  // A further call still answering shows the stub's stdout text never mixed into the answer
  // stream.
  EXPECT_EQ(harness.call("get_recording_health").text(), R"(ok:{"active":false,"error":null})");
  EXPECT_EQ(harness.finish(), 0);
  EXPECT_TRUE(harness.rejected().empty()) << harness.rejected().front();
}

TEST(FolderCommands, PickFolderWithoutAWindowAnswersAsCancelled) {
  InvokeClient harness;
  EXPECT_EQ(harness.call("pick_folder").text(), "ok:null");
  EXPECT_EQ(harness.finish(), 0);
}

// Every store command end to end, on the files of a private configuration folder. No secret
// service is reachable, so the secrets stay in the owner-only files.
TEST(StoreCommands, SessionStationAndSignInRoundTripThroughTheFiles) {
  TempFolder config;
  // XDG_CONFIG_HOME keeps every store file inside the temporary folder, and the bus address names
  // a socket that does not exist.
  InvokeClient harness(
      {"XDG_CONFIG_HOME=" + config.path().string(),
       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (config.path() / "no-bus").string()});
  const auto folder = config.path() / "com.brivex.studio";

  // Before any save, loading returns defaults and creates the folder but writes no config.json.
  const auto defaults = harness.call("load_session_cmd");
  ASSERT_TRUE(defaults.ok) << defaults.error;
  EXPECT_EQ(defaults.value["icecast"]["mount"], "/live");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(folder / "config.json"));

  json session = defaults.value;
  session["device_id"] = "pipeline_sine";
  session["channel_l"] = 3;
  session["icecast"]["port"] = 8010;
  EXPECT_EQ(harness.call("save_session_cmd", {{"config", session}}).text(), "ok:null");
  EXPECT_EQ(harness.call("load_session_cmd").text(), "ok:" + session.dump());
  // Masking with perms::all drops the type and special bits, so the comparison checks exactly
  // owner read and write, mode 0600.
  EXPECT_EQ(
      std::filesystem::status(folder / "config.json").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A rejected save must leave the stored session untouched, which the following load confirms.
  EXPECT_EQ(harness.call("save_session_cmd", {{"config", {{"device_id", nullptr}}}}).text(),
            "error:invalid args `config` for command `save_session_cmd`: invalid type: null, "
            "expected a string");
  EXPECT_EQ(harness.call("load_session_cmd").text(), "ok:" + session.dump());

  // Station caches: absent, the unnamed profile and a named one are three different things.
  EXPECT_EQ(harness.call("load_station_cmd", {{"profile", nullptr}}).text(), "ok:null");
  const json station = {
      {"name", "Pipeline FM"}, {"slug", "pipeline"}, {"theme", {{"text", "#fff"}, {"bg", "#000"}}}};
  EXPECT_EQ(
      harness.call("save_station_cmd", {{"station", station}, {"profile", "dev:8080"}}).text(),
      "ok:null");
  // The profile "dev:8080" is expected to map to a file name with the ':' replaced by '_'.
  EXPECT_TRUE(std::filesystem::exists(folder / "station-dev_8080.json"));
  // The answer is re-dumped by nlohmann::json, whose objects keep keys sorted, so "bg" comes
  // before "text" whatever order the file holds.
  EXPECT_EQ(harness.call("load_station_cmd", {{"profile", "dev:8080"}}).text(),
            R"(ok:{"name":"Pipeline FM","slug":"pipeline","theme":{"bg":"#000","text":"#fff"}})");
  EXPECT_EQ(harness.call("load_station_cmd").text(), "ok:null");
  // Saving a null station writes the literal JSON null to the unnamed profile's file rather than
  // deleting it.
  EXPECT_EQ(harness.call("save_station_cmd", {{"station", nullptr}}).text(), "ok:null");
  EXPECT_EQ(read_file(folder / "station.json"), "null");
  EXPECT_EQ(harness.call("clear_station_cmd", {{"profile", "dev:8080"}}).text(), "ok:null");
  // Clearing an already cleared profile is still expected to answer ok.
  EXPECT_EQ(harness.call("clear_station_cmd", {{"profile", "dev:8080"}}).text(), "ok:null");
  EXPECT_EQ(harness.call("load_station_cmd", {{"profile", "dev:8080"}}).text(), "ok:null");

  // Sign-in data: a null profile and the empty profile address auth.json and auth-.json.
  const json auth = {
      {"token", "t0ken"}, {"expires_at", "2027-01-01T00:00:00Z"}, {"station_slug", "pipeline"}};
  // The empty profile writes auth-.json, so the null-profile load below reads the absent auth.json
  // and gets null.
  EXPECT_EQ(harness.call("save_auth_cmd", {{"auth", auth}, {"profile", ""}}).text(), "ok:null");
  EXPECT_TRUE(std::filesystem::exists(folder / "auth-.json"));
  EXPECT_EQ(harness.call("load_auth_cmd", {{"profile", nullptr}}).text(), "ok:null");
  EXPECT_EQ(harness.call("load_auth_cmd", {{"profile", ""}}).text(), "ok:" + auth.dump());
  // The expected error names `auth`, even though the integer profile is also not a string.
  EXPECT_EQ(harness.call("save_auth_cmd", {{"auth", {{"token", "t"}}}, {"profile", 5}}).text(),
            "error:invalid args `auth` for command `save_auth_cmd`: missing field `station_slug`");
  EXPECT_EQ(harness.call("clear_auth_cmd", {{"profile", ""}}).text(), "ok:null");
  EXPECT_EQ(harness.call("load_auth_cmd", {{"profile", ""}}).text(), "ok:null");
  EXPECT_FALSE(std::filesystem::exists(folder / "auth-.json"));
  EXPECT_EQ(harness.finish(), 0);
}

// Each raw line is sent with id 0, which no answer uses, and none of them is waited for; the
// rejected list is read only after finish, when all output has been read.
TEST(Harness, RejectsLinesThatAreNotRequestsAndAnswersUnknownNames) {
  InvokeClient harness;
  harness.send_line("not json", 0);
  harness.send_line(R"({"cmd":"get_stream_status","args":{}})", 0);
  harness.send_line(R"({"id":"7","cmd":"get_stream_status"})", 0);
  harness.send_line(R"({"id":8,"cmd":"get_stream_status","args":[]})", 0);
  // Command lookup is case-sensitive, yet this request is well formed, so it is answered under its
  // own id rather than rejected.
  EXPECT_EQ(harness.call("Get_Stream_Status").text(), "error:Command Get_Stream_Status not found");
  EXPECT_EQ(harness.finish(), 0);
  const auto rejected = harness.rejected();
  ASSERT_EQ(rejected.size(), 4U);
  // Unparsable JSON, a missing id, a string id and array args are each expected to be answered
  // with a null id.
  for (const auto& line : rejected)
    EXPECT_TRUE(line.starts_with(R"({"id":null,"error":")")) << line;
}

}  // namespace
