// The window shell under a real X server: a probe page calls through the real bridge and reports
// what it was answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "https_test_server.hpp"
#include "minisign_cli.hpp"
#include "window_test_process.hpp"
#include "window_test_x11.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A page of another origin: it tries the shell's channel directly, with a guessed token, for a
// native command that would print "EFFECT" and for a shell command, and tells its parent.
constexpr const char* kRemotePage = R"(<!doctype html><html><body><script>
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.brivex;
const attempt = (message) => channel
  ? Promise.resolve().then(() => channel.postMessage(message)).then((ok) => ({ ok }), (err) => ({ err: String(err) }))
  : Promise.resolve({ err: "no channel" });
let parentBridge;
try { parentBridge = { ok: String(parent.__BRIVEX_IPC__) }; } catch (e) { parentBridge = { err: String(e) }; }
Promise.all([
  attempt({ token: "guess", cmd: "record_effect", args: "{}", bytes: false }),
  attempt({ token: "guess", cmd: "plugin:app|version", args: "{}", bytes: false }),
]).then(([effect, version]) => parent.postMessage({ effect, version, parentBridge }, "*"));
</script></body></html>)";

// Serves kRemotePage on 127.0.0.1 to every request until destroyed.
class RemoteOrigin {
 public:
  RemoteOrigin() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RemoteOrigin() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char request[4096];
      [[maybe_unused]] const auto got = read(client, request, sizeof request);
      const std::string body = kRemotePage;
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                 body;
      [[maybe_unused]] const auto sent = write(client, answer.data(), answer.size());
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

bool wait_for_text(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A real pointer click (with a modifier key held, if any) at (x, y) of the window.
void click(Window window, int x, int y, const char* modifier = nullptr) {
  const std::string id = std::to_string(window);
  std::string command = "xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
                        std::to_string(y);
  if (modifier) command += std::string(" keydown ") + modifier;
  command += " click 1";
  if (modifier) command += std::string(" keyup ") + modifier;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

window_test::ChildOptions probe_options(const window_test::PrivateHome& home,
                                        const std::string& mode) {
  window_test::ChildOptions options;
  options.argv = {BRIVEX_SHELL_TEST_APP, mode};
  options.set_env = home.env();
  return options;
}

std::string error_of(const Json& result) { return result.value("err", std::string()); }

TEST(ShellWindow, ThePageGetsExactlyTheAnswersThePermissionsAllow) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok()) << "no X display";
  window_test::PrivateHome home;
  const std::string opened = home.install_url_handler();
  RemoteOrigin remote;
  window_test::ChildProcess app(probe_options(home, std::to_string(remote.port())));

  const auto line = app.wait_for_line("REPORT ", 60s);
  ASSERT_TRUE(line.has_value()) << "the page never reported";
  const Json report = Json::parse(line->substr(7));
  const Json& r = report.at("results");
  ASSERT_FALSE(r.contains("failure")) << r.dump(2);

  EXPECT_EQ(r["version"], Json({{"ok", "0.2.1"}}));
  EXPECT_EQ(r["name"], Json({{"ok", "briVex"}}));
  EXPECT_NE(error_of(r["setTitle"]).find("not allowed"), std::string::npos) << r["setTitle"];
  EXPECT_NE(error_of(r["dialogOpen"]).find("not allowed"), std::string::npos) << r["dialogOpen"];
  EXPECT_NE(error_of(r["menuNew"]).find("not available"), std::string::npos) << r["menuNew"];
  EXPECT_EQ(r["unknown"], Json({{"err", "Command Echo not found"}}));
  EXPECT_NE(error_of(r["openFile"]).find("scope"), std::string::npos) << r["openFile"];
  EXPECT_NE(error_of(r["openFtp"]).find("scope"), std::string::npos) << r["openFtp"];
  EXPECT_EQ(r["openHttps"], Json({{"ok", nullptr}}));
  EXPECT_EQ(r["openMail"], Json({{"ok", nullptr}}));
  EXPECT_TRUE(wait_for_text(opened, "https://example.invalid/opened\nmailto:studio@example.invalid\n"))
      << read_file(opened);

  // Arguments arrive as one JSON object, text unchanged; none becomes {}; bytes are flagged.
  EXPECT_EQ(r["echo"]["ok"]["args"], Json({{"text", "a \"quoted\" \u2014 text"}, {"n", 7}}));
  EXPECT_EQ(r["echoNoArgs"]["ok"], Json({{"args", Json::object()}, {"bytes", false}}));
  EXPECT_EQ(r["bytes"]["ok"], Json({{"args", Json::object()}, {"bytes", true}}));
  EXPECT_EQ(r["title"], Json({{"ok", "briVex"}}));

  EXPECT_EQ(r["setSize"], Json({{"ok", nullptr}}));
  EXPECT_EQ(r["sizeAfter"]["ok"], Json({{"width", 400}, {"height", 300}}));

  EXPECT_EQ(r["asyncAnswer"], Json({{"ok", "released"}}));
  EXPECT_EQ(r["syncAnswer"], Json({{"ok", "async finished meanwhile"}}));

  EXPECT_EQ(r["event"]["event"], "test:ping");
  EXPECT_EQ(r["event"]["payload"], Json({{"n", 7}}));
  EXPECT_EQ(r["unlisten"], Json({{"ok", nullptr}}));
  EXPECT_EQ(r["eventsReceived"], 1) << "an event reached a removed listener";

  // The remote frame is refused, both for a native and for a shell command, and reaches no
  // bridge object of the page.
  const Json& frame = r["remoteFrame"];
  ASSERT_TRUE(frame.is_object()) << frame;
  for (const char* attempt : {"effect", "version"}) {
    const Json& answer = frame[attempt];
    const std::string text = answer.contains("ok") ? answer["ok"].dump() : answer["err"].dump();
    EXPECT_EQ(text.find("0.2.1"), std::string::npos) << attempt << ": " << text;
    EXPECT_EQ(text.find("done"), std::string::npos) << attempt << ": " << text;
  }
  EXPECT_TRUE(frame["parentBridge"].contains("err")) << frame["parentBridge"];
  for (const auto& seen : app.seen()) EXPECT_NE(seen, "EFFECT") << "a remote call had an effect";

  const auto window = x11.wait_for_window("briVex", 5s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(x11.size(*window), std::make_pair(400, 300));

  // Links: a target="_blank" click and a Ctrl-click go to the default handler; a plain click
  // on a web link is not followed, and the page stays loaded and local (its heartbeat goes on).
  click(*window, 20, 20);
  EXPECT_TRUE(wait_for_text(opened, "https://example.invalid/blank\n")) << read_file(opened);
  click(*window, 120, 20);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(read_file(opened).find("/same"), std::string::npos) << read_file(opened);
  ASSERT_TRUE(app.wait_for_line("HEARTBEAT", 5s).has_value());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app.wait_for_line("HEARTBEAT", 5s).has_value()) << "the page went away";
  click(*window, 120, 20, "ctrl");
  EXPECT_TRUE(wait_for_text(opened, "https://example.invalid/same\n")) << read_file(opened);

  // Closing the window stops the outputs and exits 0.
  x11.request_close(*window);
  EXPECT_TRUE(app.wait_for_line("STOPPED", 10s).has_value());
  EXPECT_EQ(app.wait(10s), 0);
  for (const auto& seen : app.seen()) EXPECT_NE(seen, "EFFECT") << "a remote call had an effect";
}

TEST(ShellWindow, TerminationStopsTheOutputsBeforeTheProcessEnds) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  window_test::ChildProcess app(probe_options(home, "0"));
  ASSERT_TRUE(app.wait_for_line("WINDOW", 30s).has_value());
  kill(app.pid(), SIGTERM);
  EXPECT_TRUE(app.wait_for_line("STOPPED", 10s).has_value());
  EXPECT_EQ(app.wait(10s), 0);
}

// The folder chooser runs from the main loop while a pool task waits for its answer; the
// operator's cancel comes back to the page as null.
TEST(ShellWindow, FolderChooserAnswersTheWaitingTask) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  window_test::ChildProcess app(probe_options(home, "pick"));
  const auto chooser = x11.wait_for_window("Probe folder", 30s);
  ASSERT_TRUE(chooser.has_value());
  // Real key presses (XTEST) into the focused chooser; GTK ignores sent key events. A chooser
  // that is mapped but not yet listening misses them, so the key is pressed again.
  std::optional<std::string> line;
  for (int attempt = 0; attempt < 10 && !line; ++attempt) {
    const std::string keys =
        "xdotool windowfocus --sync " + std::to_string(*chooser) + " && xdotool key Escape";
    ASSERT_EQ(std::system(keys.c_str()), 0);
    line = app.wait_for_line("REPORT ", 3s);
  }
  ASSERT_TRUE(line.has_value()) << "the cancelled chooser never answered";
  EXPECT_EQ(Json::parse(line->substr(7))["results"]["picked"], Json({{"ok", nullptr}}));
  EXPECT_TRUE(x11.visible_windows("briVex").size() == 1u);
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

TEST(ShellWindow, RestartStopsTheOutputsAndStartsTheExecutableAfresh) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  window_test::ChildProcess app(probe_options(home, "restart"));
  ASSERT_TRUE(app.wait_for_line("WINDOW", 30s).has_value());
  EXPECT_TRUE(app.wait_for_line("STOPPED", 30s).has_value());
  // The same process image starts again, without the argument: its page runs the probe.
  ASSERT_TRUE(app.wait_for_line("WINDOW", 30s).has_value());
  const auto line = app.wait_for_line("REPORT ", 30s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(Json::parse(line->substr(7))["results"]["version"], Json({{"ok", "0.2.1"}}));
  EXPECT_EQ(x11.visible_windows("briVex").size(), 1u);
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

// briVex's own command dispatcher, on a real state, answers the page through the real bridge:
// sync and async commands, their failures, and the shell's answer for a name it does not know.
TEST(ShellWindow, TheApplicationsCommandsAnswerThePage) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  window_test::ChildProcess app(probe_options(home, "commands"));
  const auto line = app.wait_for_line("REPORT ", 60s);
  ASSERT_TRUE(line.has_value()) << "the page never reported";
  const Json results = Json::parse(line->substr(7))["results"];
  ASSERT_FALSE(results.contains("failure")) << results.dump(2);

  struct Case {
    const char* call;
    Json expected;  // {"ok": the answer's JSON text} or {"err": the error text}
  };
  const Case cases[] = {
      {"streamStatus",
       {{"ok", R"({"connected":false,"reconnecting":false,"failed":false,"attempt":0})"}}},
      {"streamGain",
       {{"err",
         R"(invalid args `db` for command `set_stream_gain`: invalid type: string "-6", expected f32)"}}},
      {"streamLevels", {{"err", "No level meter running"}}},
      {"startStream", {{"err", "No audio capture running \u2014 start capture first"}}},
      {"stopRecording", {{"err", "No recording running"}}},
      {"unknown", {{"err", "Command no_such_cmd not found"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(results[c.call], c.expected) << c.call;

  // No session file yet in the private config folder: the defaults come back.
  const Json& session = results["session"];
  ASSERT_TRUE(session.contains("ok")) << session;
  EXPECT_EQ(Json::parse(session["ok"].get<std::string>())["station_name"], "My Station")
      << session;

  kill(app.pid(), SIGTERM);
  EXPECT_TRUE(app.wait_for_line("STOPPED", 10s).has_value());
  EXPECT_EQ(app.wait(10s), 0);
}

// The page asks for updates through the real bridge; the updater facility runs the check on the
// shell's pool against a local HTTPS server and the answer, or its failure, reaches the page.
TEST(ShellWindow, UpdaterCheckAnswersThePageFromTheUpdateHost) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  auto server = brivex_test::HttpsTestServer::start();
  ASSERT_TRUE(server) << server.error();
  brivex_updater_test::TempFolder keys_folder;
  const auto keys = brivex_updater_test::MinisignKeyPair::generate(keys_folder.path());
  ASSERT_TRUE(keys) << keys.error();
  server->put("releases/briVex-0.3.0.AppImage", "release 0.3.0");
  const auto signature = keys->sign(server->root() / "releases" / "briVex-0.3.0.AppImage");
  ASSERT_TRUE(signature) << signature.error();

  struct Case {
    const char* name;
    const char* offered_version;
    bool trust_test_ca;
    Json expected;  // the page's settled answer; an "err" entry is a part of the error text
  };
  const Case cases[] = {
      {"newer release", "0.3.0", true,
       {{"ok",
         {{"version", "0.3.0"},
          {"currentVersion", "0.2.1"},
          {"date", "2026-12-01T10:00:00Z"},
          {"body", "Fixes for the test"}}}}},
      {"same release", "0.2.1", true, {{"ok", nullptr}}},
      {"host not trusted", "0.3.0", false, {{"err", "certificate"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->put("app/latest.json",
                Json{{"version", c.offered_version},
                     {"notes", "Fixes for the test"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"url", server->https_url("/releases/briVex-0.3.0.AppImage")},
                     {"signature", brivex_updater_test::base64(*signature)}}
                    .dump());
    window_test::PrivateHome home;
    window_test::ChildOptions options = probe_options(home, "updater");
    options.argv.push_back(server->https_url("/app/latest.json"));
    options.argv.push_back(keys->settings_pubkey());
    options.argv.push_back(c.trust_test_ca ? server->ca_bundle().string() : "");
    window_test::ChildProcess app(options);

    const auto line = app.wait_for_line("REPORT ", 60s);
    ASSERT_TRUE(line.has_value()) << "the page never reported";
    const Json results = Json::parse(line->substr(7))["results"];
    ASSERT_FALSE(results.contains("failure")) << results.dump(2);
    if (c.expected.contains("err")) {
      const std::string error = error_of(results["check"]);
      EXPECT_NE(error.find(c.expected["err"].get<std::string>()), std::string::npos)
          << results["check"];
    } else {
      EXPECT_EQ(results["check"], c.expected);
    }
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(10s), 0);
  }
}

}  // namespace
