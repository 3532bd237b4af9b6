// The window shell under a real X server: a probe page calls through the real bridge and reports
// what it was answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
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

std::string read_file(const std::filesystem::path& path) {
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

// The page's background (the theme's --bv-bg, which the probe page shares) and the probe's
// tooltip square.
constexpr std::uint32_t kPageColour = 0x121212;
constexpr std::uint32_t kTipColour = 0x2a6f4e;

std::string hex(std::uint32_t colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", colour);
  return text;
}

// Waits up to 10 s for the screen to show in `area` what `expected(x, y)` (root coordinates)
// says; answers the first pixel still wrong at the end, or nothing. The root window's screenshot
// is kept as `name` in the working folder, to be looked at.
std::optional<std::string> wrong_pixel(window_test::X11Display& x11,
                                       const window_test::X11Display::Area& area,
                                       const std::function<std::uint32_t(int, int)>& expected,
                                       const std::string& name) {
  std::optional<std::string> wrong;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    wrong.reset();
    const auto pixels = x11.screen_pixels(area);
    for (std::size_t i = 0; i < pixels.size() && !wrong; ++i) {
      const int x = area.x + static_cast<int>(i) % area.width;
      const int y = area.y + static_cast<int>(i) / area.width;
      if (pixels[i] != expected(x, y)) {
        wrong = hex(pixels[i]) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                ") instead of " + hex(expected(x, y));
      }
    }
    if (pixels.empty()) wrong = "no pixels";
    if (wrong) std::this_thread::sleep_for(100ms);
  } while (wrong && std::chrono::steady_clock::now() < deadline);
  [[maybe_unused]] const int shot = std::system(("import -window root '" + name + "'").c_str());
  return wrong;
}

// The web processes the app started (below it in the process tree).
std::vector<pid_t> web_processes(pid_t app) {
  std::vector<pid_t> found;
  std::vector<pid_t> parents{app};
  for (std::size_t next = 0; next < parents.size(); ++next) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_file(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) != 1 ||
          parent != parents[next]) {
        continue;
      }
      const pid_t pid = std::stoi(name);
      parents.push_back(pid);
      const std::string command = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
      if (command.starts_with("WebKitWebProc")) found.push_back(pid);
    }
  }
  return found;
}

// The probe page in "paint" mode, loaded and painted: the tooltip square on the page's colour.
struct PaintedProbe {
  window_test::PrivateHome home;
  window_test::ChildProcess app;
  Window window = 0;

  explicit PaintedProbe(window_test::X11Display& x11) : app(probe_options(home, "paint")) {
    if (!app.wait_for_line("REPORT ", 60s)) return;
    const auto found = x11.wait_for_window("briVex", 30s);
    if (!found) return;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (x11.pixel(*found, 170, 130) == kTipColour && x11.pixel(*found, 300, 300) == kPageColour) {
        window = *found;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};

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

  const auto window = x11.wait_for_window("briVex", 30s);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(x11.size(*window), std::make_pair(400, 300));

  // Links: a target="_blank" click and a Ctrl-click go to the default handler; a plain click
  // on a web link is not followed, and the page stays loaded and local (its heartbeat goes on).
  click(*window, 20, 20);
  EXPECT_TRUE(wait_for_text(opened, "https://example.invalid/blank\n")) << read_file(opened);
  click(*window, 120, 20);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(read_file(opened).find("/same"), std::string::npos) << read_file(opened);
  ASSERT_TRUE(app.wait_for_line("HEARTBEAT", 15s).has_value());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(app.wait_for_line("HEARTBEAT", 15s).has_value()) << "the page went away";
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
  // that is mapped but not yet listening misses them, so the key is pressed again while it shows.
  // It may close between the look and the press, which then fails harmlessly.
  const std::string keys =
      "xdotool windowfocus --sync " + std::to_string(*chooser) + " && xdotool key Escape";
  std::optional<std::string> line;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!line && std::chrono::steady_clock::now() < deadline) {
    if (!x11.visible_windows("Probe folder").empty()) {
      [[maybe_unused]] const int pressed = std::system(keys.c_str());
    }
    line = app.wait_for_line("REPORT ", 2s);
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

namespace {

// A tooltip of the page's `title` that hides leaves the page's colours where it was, also where no
// compositor keeps the window's content.
TEST(ShellWindow, AHiddenTooltipLeavesThePageAsItWas) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  PaintedProbe probe(x11);
  ASSERT_NE(probe.window, 0u) << "the probe page never painted";
  const std::string id = std::to_string(probe.window);
  const auto shell = x11.area_of(probe.window);
  const auto painted = x11.screen_pixels(shell);
  ASSERT_EQ(painted.size(), static_cast<std::size_t>(shell.width) * shell.height);

  // Hover over the square until its tooltip shows; a pointer that does not move shows none.
  std::vector<Window> tips;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int step = 0; tips.empty() && std::chrono::steady_clock::now() < deadline; ++step) {
    const std::string move =
        "xdotool mousemove --window " + id + " " + std::to_string(170 + step % 2) + " 130";
    ASSERT_EQ(std::system(move.c_str()), 0);
    for (int look = 0; look < 10 && tips.empty(); ++look) {
      std::this_thread::sleep_for(100ms);
      tips = x11.popups();
    }
  }
  ASSERT_EQ(tips.size(), 1u) << "no tooltip showed";
  const auto tip = x11.area_of(tips.front());

  ASSERT_EQ(std::system(("xdotool mousemove --window " + id + " 390 290").c_str()), 0);
  const auto hidden_by = std::chrono::steady_clock::now() + 10s;
  while (!x11.popups().empty() && std::chrono::steady_clock::now() < hidden_by) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(x11.popups().empty()) << "the tooltip never hid";

  // Where the tooltip covered the window, the window shows the page again.
  window_test::X11Display::Area covered;
  covered.x = std::max(tip.x, shell.x);
  covered.y = std::max(tip.y, shell.y);
  covered.width = std::min(tip.x + tip.width, shell.x + shell.width) - covered.x;
  covered.height = std::min(tip.y + tip.height, shell.y + shell.height) - covered.y;
  ASSERT_GT(covered.width, 0);
  ASSERT_GT(covered.height, 0);
  const auto wrong = wrong_pixel(
      x11, covered,
      [&](int x, int y) { return painted[(y - shell.y) * shell.width + (x - shell.x)]; },
      "tooltip-hidden.png");
  EXPECT_FALSE(wrong.has_value()) << "where the tooltip was: " << *wrong;

  kill(probe.app.pid(), SIGTERM);
  EXPECT_EQ(probe.app.wait(10s), 0);
}

// While the window grows, the added area shows the page's colour before the page paints it: the
// page's process is held still, so only the shell can have painted it.
TEST(ShellWindow, TheAreaAWindowGainsShowsThePagesColourBeforeThePagePaints) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  PaintedProbe probe(x11);
  ASSERT_NE(probe.window, 0u) << "the probe page never painted";
  const auto before = x11.area_of(probe.window);
  // Held until the end of the test, whatever ends it.
  struct Held {
    std::vector<pid_t> pids;
    ~Held() {
      for (const pid_t pid : pids) kill(pid, SIGCONT);
    }
  } held{web_processes(probe.app.pid())};
  ASSERT_FALSE(held.pids.empty()) << "no web process found";
  for (const pid_t pid : held.pids) kill(pid, SIGSTOP);

  kill(probe.app.pid(), SIGUSR1);
  EXPECT_TRUE(probe.app.wait_for_line("GROWN", 10s).has_value());
  auto after = x11.area_of(probe.window);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (after.height == before.height && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    after = x11.area_of(probe.window);
  }
  ASSERT_EQ(after.height, before.height + 175);
  const window_test::X11Display::Area added{after.x, after.y + before.height, after.width,
                                            after.height - before.height};
  const auto wrong =
      wrong_pixel(x11, added, [](int, int) { return kPageColour; }, "window-grown.png");
  EXPECT_FALSE(wrong.has_value()) << "in the added area: " << *wrong;

  for (const pid_t pid : held.pids) kill(pid, SIGCONT);
  kill(probe.app.pid(), SIGTERM);
  EXPECT_EQ(probe.app.wait(10s), 0);
}

// The page's alert and confirm boxes are the application's own: titled "briVex", modal to its
// window, with the page's text and WebKit's buttons; the operator's answers reach the page.
TEST(ShellWindow, ThePagesAlertAndConfirmAreTheApplicationsOwnDialogs) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok());
  window_test::PrivateHome home;
  window_test::ChildProcess app(probe_options(home, "dialogs"));

  struct Case {
    const char* text;
    Json buttons;
    const char* key;  // what the operator presses: Return takes the default, Escape cancels
  };
  const Case cases[] = {
      {"Probe alert: the first line.\n\nThe second line.", {"_Close"}, "Return"},
      {"Probe question (1)?\n\nAnswer it.", {"_Cancel", "_OK"}, "Return"},
      {"Probe question (2)?\n\nAnswer it.", {"_Cancel", "_OK"}, "Escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto line = app.wait_for_line("DIALOG ", 60s);
    ASSERT_TRUE(line.has_value()) << "no dialog of the application's own showed";
    const Json box = Json::parse(line->substr(7));
    EXPECT_EQ(box["title"], "briVex");
    EXPECT_EQ(box["text"], c.text);
    EXPECT_EQ(box["buttons"], c.buttons);
    EXPECT_EQ(box["modal"], true);
    EXPECT_EQ(box["transient_for_shell"], true);

    // The box is a window of its own on the screen, above the shell's, which it belongs to.
    std::vector<Window> boxes;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (boxes.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      boxes = x11.visible_windows("briVex");
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(boxes.size(), 2u);
    const Window dialog = x11.transient_for(boxes[0]) ? boxes[0] : boxes[1];
    const Window shell = dialog == boxes[0] ? boxes[1] : boxes[0];
    EXPECT_EQ(x11.transient_for(dialog), shell);
    const std::string shot = std::string("dialog-") + (c.buttons.size() == 1 ? "alert" : "confirm") + ".png";
    [[maybe_unused]] const int shown = std::system(("import -window root '" + shot + "'").c_str());
    // Real key presses (XTEST) into the focused box; a box not yet listening misses them.
    for (int attempt = 0; attempt < 20 && x11.viewable(dialog); ++attempt) {
      const std::string keys = "xdotool windowfocus --sync " + std::to_string(dialog) +
                               " && xdotool key " + c.key;
      ASSERT_EQ(std::system(keys.c_str()), 0);
      const auto answered_by = std::chrono::steady_clock::now() + 1s;
      while (x11.viewable(dialog) && std::chrono::steady_clock::now() < answered_by) {
        std::this_thread::sleep_for(50ms);
      }
    }
    ASSERT_FALSE(x11.viewable(dialog)) << "the dialog stayed open";
  }
  const auto line = app.wait_for_line("REPORT ", 30s);
  ASSERT_TRUE(line.has_value()) << "the page never went on";
  const Json results = Json::parse(line->substr(7))["results"];
  EXPECT_EQ(results["alert"], "undefined");
  EXPECT_EQ(results["accepted"], true);
  EXPECT_EQ(results["declined"], false);
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait(10s), 0);
}

}  // namespace
