/*
 * Runs a real icecast2 process for tests and talks to it as an HTTP client over loopback. start
 * makes a private temporary folder, picks a free port and calls launch, which fills a config
 * template, spawns icecast2 with its output in a log file and polls /status-json.xsl until it
 * answers. stop signals the process by pid and reaps it, and restart reruns launch on the same
 * port and folder. http_get and listen_to_mount share the small socket helpers in the anonymous
 * namespace: connect, send everything, then read against one deadline.
 */
#include "icecast_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace brivex_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 5s;
constexpr int kPortAttempts = 5;

// Must run right after the failing call, before anything else can overwrite errno.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A missing or unreadable file gives an empty string, which launch treats as a missing template.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only these three characters are replaced; every other character is copied unchanged.
std::string xml_escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view key, std::string_view value) {
  // The search resumes after the inserted value, so a value that contains the key is not expanded
  // again.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// A port nobody listens on right now; the server binds it a moment later.
std::expected<std::uint16_t, std::string> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // The error text is built before close so that close cannot change errno first.
  const std::string error = ok ? "" : errno_text("bind");
  ::close(fd);
  if (!ok) return std::unexpected(error);
  return ntohs(address.sin_port);
}

// Owns one descriptor and closes it on destruction; a negative value, such as a failed socket(),
// is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<void, std::string> connect_loopback(const Fd& fd, std::uint16_t port) {
  // Reports the errno left by the failed socket() call, because nothing in between has changed it.
  if (fd.get() < 0) return std::unexpected(errno_text("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno_text("connect"));
  }
  return {};
}

// One read with the time left until `deadline`; 0 bytes means the peer closed.
std::expected<std::size_t, std::string> read_until(const Fd& fd, char* buffer, std::size_t size,
                                                   Clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A poll that times out loops back here, so a deadline reached during a poll ends at this
    // check.
    if (left.count() <= 0) return std::unexpected(std::string("deadline passed"));
    pollfd waiter{.fd = fd.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&waiter, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno_text("poll"));
    if (ready == 0) continue;
    const ssize_t got = ::recv(fd.get(), buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_text("recv"));
    return static_cast<std::size_t>(got);
  }
}

std::expected<void, std::string> send_text(const Fd& fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a peer that has already closed return an error instead of raising SIGPIPE
    // in the test process. Partial sends loop on the rest of the text.
    const ssize_t sent = ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return std::unexpected(errno_text("send"));
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::string get_request(std::string_view path) {
  // HTTP/1.0 makes the server close the connection after its reply, which is how http_get knows
  // the reply is complete.
  return "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

IcecastServer::IcecastServer(IcecastOptions options, std::filesystem::path folder,
                             std::uint16_t port)
    : options_(std::move(options)), folder_(std::move(folder)), port_(port) {}

// Emptying folder_ and setting pid_ to -1 in the source makes its destructor skip both stop and
// folder removal, so only the new object owns the process and folder.
IcecastServer::IcecastServer(IcecastServer&& other) noexcept
    : options_(std::move(other.options_)),
      folder_(std::exchange(other.folder_, {})),
      port_(other.port_),
      pid_(std::exchange(other.pid_, -1)) {}

IcecastServer::~IcecastServer() {
  stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::expected<IcecastServer, std::string> IcecastServer::start(IcecastOptions options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brivex-icecast-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno_text("mkdtemp"));
  const std::filesystem::path folder = pattern;
  // The server runs as nobody and must reach its log folder.
  ::chmod(folder.c_str(), 0755);
  const std::filesystem::path log_folder = folder / "log";
  std::filesystem::create_directory(log_folder);
  ::chmod(log_folder.c_str(), 0777);

  std::string last_error;
  // Each attempt builds a fresh server object for a new port in the same folder.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    auto port = free_port();
    if (!port) return std::unexpected(port.error());
    IcecastServer server(options, folder, *port);
    auto launched = server.launch();
    // The local is returned through the move constructor.
    if (launched) return server;
    last_error = launched.error();
    // Another test may have taken the port in between; the folder is reused for the next try.
    server.stop();
    // Clearing folder_ stops this attempt's destructor from deleting the folder the next attempt
    // needs.
    server.folder_.clear();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return std::unexpected(last_error);
}

std::expected<void, std::string> IcecastServer::launch() {
  std::string config = read_file(std::filesystem::path(BRIVEX_FIXTURES_DIR) / "icecast.xml.in");
  if (config.empty()) return std::unexpected(std::string("icecast config template missing"));
  replace_all(config, "@PORT@", std::to_string(port_));
  replace_all(config, "@SOURCE_PASSWORD@", xml_escape(options_.source_password));
  // The admin password follows the port, for example "admin-8000" for port 8000.
  replace_all(config, "@ADMIN_PASSWORD@", "admin-" + std::to_string(port_));
  replace_all(config, "@SOURCES@", std::to_string(options_.sources));
  replace_all(config, "@CLIENTS@", std::to_string(options_.clients));
  replace_all(config, "@LOGDIR@", (folder_ / "log").string());
  // The owner change is added only when running as root; for other users the placeholder becomes
  // empty.
  replace_all(config, "@CHANGEOWNER@",
              ::geteuid() == 0
                  ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                  : "");
  const std::string config_path = (folder_ / "icecast.xml").string();
  std::ofstream(config_path, std::ios::binary | std::ios::trunc) << config;
  const std::string log_path = (folder_ / "icecast.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null. stdout and stderr both append to the log file, so a restart adds
  // to the earlier log instead of replacing it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = "icecast2";
  std::string flag = "-c";
  std::string path_arg = config_path;
  // argv needs mutable char pointers, so the arguments are copied into local strings first.
  char* argv[] = {program.data(), flag.data(), path_arg.data(), nullptr};
  // posix_spawnp looks up icecast2 through PATH and returns an error number instead of setting
  // errno.
  const int rc = ::posix_spawnp(&pid_, "icecast2", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return std::unexpected("spawn icecast2: " + std::string(std::strerror(rc)));
  }

  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // An early exit is reaped here and reported together with the log. restart matches the "exited
    // at start" prefix of this message.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return std::unexpected("icecast2 exited at start:\n" + log_text());
    }
    // A probe can block for up to 1s, so the 30s deadline is only checked between probes.
    auto reply = http_get(port_, "/status-json.xsl", 1s);
    if (reply && reply->starts_with("HTTP/1.0 200")) return {};
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected("icecast2 did not answer in time:\n" + log_text());
}

void IcecastServer::stop() {
  // Does nothing if no process is running, after a move-out or a previous stop.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + kStopTimeout;
  int status = 0;
  // Checks every 5ms for up to kStopTimeout, then sends SIGKILL and waits without WNOHANG. A
  // waitpid error also ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
}

std::expected<void, std::string> IcecastServer::restart() {
  stop();
  // A loaded machine can still hold the old listening socket for a moment; try again until the
  // start time-out rather than fail the test on it.
  const auto deadline = Clock::now() + kStartTimeout;
  auto started = launch();
  // Only an early exit is retried. Any other launch error, such as a timeout or spawn failure, is
  // returned immediately.
  while (!started && started.error().starts_with("icecast2 exited at start") &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    started = launch();
  }
  return started;
}

std::expected<std::string, std::string> IcecastServer::status_json() const {
  auto reply = http_get(port_, "/status-json.xsl", 10s);
  if (!reply) return std::unexpected(reply.error());
  // The body starts after the blank line; the +4 below skips the four bytes of "\r\n\r\n".
  const auto body = reply->find("\r\n\r\n");
  if (!reply->starts_with("HTTP/1.0 200") || body == std::string::npos) {
    // The error message includes only the status line, up to its first '\r'.
    return std::unexpected("status-json: " + reply->substr(0, reply->find('\r')));
  }
  return reply->substr(body + 4);
}

bool IcecastServer::wait_for_source(std::string_view mount,
                                    std::chrono::milliseconds timeout) const {
  // Each source lists its listen URL, which ends with the mount.
  const std::string needle = std::to_string(port_) + std::string(mount) + "\"";
  const auto deadline = Clock::now() + timeout;
  // Being a do-while, this checks at least once even with a zero timeout. Each status_json call
  // can block for up to 10s, so the total wait can run past the timeout.
  do {
    auto status = status_json();
    if (status && status->find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return false;
}

std::string IcecastServer::log_text() const {
  return read_file(folder_ / "icecast.log");
}

std::expected<std::string, std::string> http_get(std::uint16_t port, std::string_view path,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (auto rc = connect_loopback(fd, port); !rc) return std::unexpected(rc.error());
  if (auto rc = send_text(fd, get_request(path)); !rc) return std::unexpected(rc.error());
  std::string reply;
  char buffer[4096];
  while (true) {
    auto got = read_until(fd, buffer, sizeof buffer, deadline);
    if (!got) return std::unexpected(got.error());
    // A zero-byte read means the server closed, and the reply gathered so far is returned whole.
    if (*got == 0) return reply;
    reply.append(buffer, *got);
  }
}

// A zero bytes argument skips the loop and returns an empty vector without reading any reply.
std::expected<std::vector<std::uint8_t>, std::string> listen_to_mount(
    std::uint16_t port, std::string_view mount, std::size_t bytes,
    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (auto rc = connect_loopback(fd, port); !rc) return std::unexpected(rc.error());
  if (auto rc = send_text(fd, get_request(mount)); !rc) return std::unexpected(rc.error());

  std::string head;
  bool head_done = false;
  std::vector<std::uint8_t> body;
  char buffer[4096];
  while (body.size() < bytes) {
    auto got = read_until(fd, buffer, sizeof buffer, deadline);
    if (!got) {
      return std::unexpected(got.error() + " after " + std::to_string(body.size()) + " bytes");
    }
    if (*got == 0) {
      return std::unexpected("closed after " + std::to_string(body.size()) + " bytes: " + head);
    }
    // The header may arrive over several reads, so chunks are collected in head until the blank
    // line appears.
    if (!head_done) {
      head.append(buffer, *got);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_done = true;
      const std::string status_line = head.substr(0, head.find("\r\n"));
      if (status_line.find(" 200 ") == std::string::npos) {
        return std::unexpected("listener refused: " + status_line);
      }
      // Bytes that arrived after the header in the same read become the start of the body.
      body.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
      continue;
    }
    body.insert(body.end(), buffer, buffer + *got);
  }
  // Reads come in chunks of up to 4096 bytes and can overshoot. For example, 8192 bytes gathered
  // for a request of 5000 are cut back to 5000.
  body.resize(bytes);
  return body;
}

}  // namespace brivex_test
