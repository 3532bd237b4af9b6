// The development address: a development build shows the page its development server serves and
// answers that page's calls; a release build never asks that server for anything.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window_test_process.hpp"
#include "window_test_x11.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kServedBackground = 0x2a5599;

// Paints itself, calls a shell command, a native command and a command outside the permission
// list through the bridge, and posts what it was answered back to the server.
constexpr const char* kDevelopmentPage = R"(<!doctype html><html><head><title>briVex</title>
<style>html, body { margin: 0; height: 100%; background: #2a5599; }</style></head><body><script>
const ipc = window.__BRIVEX_IPC__;
const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
(ipc ? Promise.all([
  settle(ipc.invoke("plugin:app|version")),
  settle(ipc.invoke("get_stream_status")),
  settle(ipc.invoke("plugin:window|set_title", { title: "x" })),
]).then(([version, status, setTitle]) => ({ version, status, setTitle }))
     : Promise.resolve({ bridge: "missing" }))
  .then((report) => fetch("/report", { method: "POST", body: JSON.stringify(report) }));
</script></body></html>)";

// A plain HTTP server on 127.0.0.1:`port` that serves kDevelopmentPage and keeps every request.
class DevelopmentServer {
 public:
  explicit DevelopmentServer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~DevelopmentServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool listening() const { return fd_ >= 0; }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The body of the first POST /report, once it arrives.
  std::optional<std::string> wait_for_report(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& request : requests()) {
        if (request.starts_with("POST /report ")) {
          return request.substr(request.find("\r\n\r\n") + 4);
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::string request = read_request(client);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const bool page = request.starts_with("GET / ");
      const std::string body = page ? kDevelopmentPage : "";
      const std::string answer = std::string(page ? "HTTP/1.1 200 OK" : "HTTP/1.1 204 No Content") +
                                 "\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] const auto sent = write(client, answer.data(), answer.size());
      close(client);
    }
  }

  // The head and, by its Content-Length, the body (bounded: these are small test requests).
  static std::string read_request(int client) {
    std::string request;
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline && request.size() < (1 << 20)) {
      const auto head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < head_end) {
          length = std::stoul(request.substr(at + 16));
        }
        if (request.size() >= head_end + 4 + length) break;
      }
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) continue;
      const ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    return request;
  }

  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The page's background at the left edge, half-way down (the interface sets the window's height
// to its content, so the point follows the current size).
bool wait_for_background(window_test::X11Display& x11, Window window, std::uint32_t colour) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (x11.pixel(window, 2, x11.size(window).second / 2) == colour) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The embedded interface has drawn its title bar: text, not one flat colour.
bool wait_for_interface(window_test::X11Display& x11, Window window) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (x11.colours_in(window, 0, 0, x11.size(window).first, 40) > 2) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

window_test::ChildOptions start(const char* executable, const window_test::PrivateHome& home) {
  window_test::ChildOptions options;
  options.argv = {executable};
  options.set_env = home.env();
  options.capture_stderr = true;
  return options;
}

TEST(DevelopmentAddress, DevelopmentBuildShowsTheServedPageAndAnswersItsCalls) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok()) << "no X display";
  DevelopmentServer server(BRIVEX_DEVELOPMENT_PORT);
  ASSERT_TRUE(server.listening()) << "port " << BRIVEX_DEVELOPMENT_PORT << " is taken";
  window_test::PrivateHome home;
  window_test::ChildProcess app(start(BRIVEX_DEVELOPMENT_EXECUTABLE, home));

  const auto window = x11.wait_for_window("briVex", 30s);
  ASSERT_TRUE(window.has_value()) << app.drain();
  EXPECT_TRUE(wait_for_background(x11, *window, kServedBackground)) << "the served page is not shown";
  const auto report = server.wait_for_report(60s);
  ASSERT_TRUE(report.has_value()) << "the page never reported; requests seen: "
                                  << server.requests().size();
  // Answered as the application's own page: the shell command and the native command run, and
  // the permission list still refuses what it does not grant.
  EXPECT_NE(report->find(R"("version":{"ok":"0.2.1"})"), std::string::npos) << *report;
  EXPECT_NE(report->find(R"("status":{"ok":{"connected":false)"), std::string::npos) << *report;
  EXPECT_NE(report->find(R"("setTitle":{"err":)"), std::string::npos) << *report;

  x11.request_close(*window);
  EXPECT_EQ(app.wait(15s), 0);
}

TEST(DevelopmentAddress, ReleaseBuildNeverAsksTheDevelopmentServer) {
  window_test::X11Display x11;
  ASSERT_TRUE(x11.ok()) << "no X display";
  DevelopmentServer server(1420);
  if (!server.listening()) GTEST_SKIP() << "port 1420 is taken here (a development server?)";
  window_test::PrivateHome home;
  window_test::ChildProcess app(start(BRIVEX_RELEASE_EXECUTABLE, home));

  const auto window = x11.wait_for_window("briVex", 30s);
  ASSERT_TRUE(window.has_value()) << app.drain();
  EXPECT_TRUE(wait_for_interface(x11, *window)) << "the embedded interface is not shown";
  // Time for a page that would reach out to do so.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(server.requests().empty()) << server.requests().front();

  x11.request_close(*window);
  EXPECT_EQ(app.wait(15s), 0);
}

}  // namespace
