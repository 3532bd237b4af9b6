/*
 * Runs a real HTTPS server for tests as a child process. launch first makes a throwaway CA and a
 * server certificate with three openssl runs through run_program. It then spawns the python server
 * script, sending all of its output to server.log, and waits for the script to write its port
 * files. start makes the private temporary folder that everything lives in. The destructor stops
 * the child by its pid and removes that folder, and a move hands both over so that only one object
 * does that cleanup.
 */
#include "https_test_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Passed to posix_spawnp so that each child inherits the test process's environment.
extern char** environ;

namespace brivex_test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// stdin reads /dev/null, and stdout is appended to `log`, created with mode 0600 when absent.
// stderr is then duplicated onto stdout, so both streams share one file. argv is copied because
// posix_spawnp takes non-const char pointers. The caller owns the returned pid and must reap it
// with waitpid.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string output = log.empty() ? std::string("/dev/null") : log.string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> copy = argv;
  std::vector<char*> pointers;
  for (auto& argument : copy) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, which is why strerror takes
  // `error`.
  int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

}  // namespace

std::expected<int, std::string> run_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  auto pid = spawn(argv, log);
  if (!pid) {
    return std::unexpected(pid.error());
  }
  int status = 0;
  // A wait interrupted by a signal is retried, so only a real waitpid failure is reported.
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected("waitpid: " + std::string(std::strerror(errno)));
    }
  }
  // A child ended by a signal has no exit status, so this reports the signal number instead, e.g.
  // 9 for SIGKILL.
  if (!WIFEXITED(status)) {
    return std::unexpected(argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return WEXITSTATUS(status);
}

std::expected<HttpsTestServer, std::string> HttpsTestServer::start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brivex-https-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("mkdtemp: " + std::string(std::strerror(errno)));
  }
  // The folder is owned from here on, so if launch fails the destructor still removes the folder
  // and kills any child already started.
  HttpsTestServer server{std::filesystem::path(pattern)};
  if (auto launched = server.launch(); !launched) {
    return std::unexpected(launched.error());
  }
  return server;
}

HttpsTestServer::HttpsTestServer(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The source is left with an empty folder and pid -1, so its destructor neither kills the server
// nor deletes the folder.
HttpsTestServer::HttpsTestServer(HttpsTestServer&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      https_port_(other.https_port_),
      http_port_(other.http_port_),
      pid_(std::exchange(other.pid_, -1)) {}

HttpsTestServer::~HttpsTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::expected<void, std::string> HttpsTestServer::launch() {
  auto tls = folder_ / "tls";
  std::filesystem::create_directories(tls);
  std::filesystem::create_directories(root());
  auto log = folder_ / "server.log";
  {
    std::ofstream extensions(tls / "server.ext");
    extensions << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n";
  }
  auto path = [&](const char* name) { return (tls / name).string(); };
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=briVex test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
       "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")},
  };
  for (const auto& step : steps) {
    auto status = run_program(step, log);
    if (!status || *status != 0) {
      // When openssl ran but failed, its own messages are in the log. When it could not start, the
      // spawn error is reported instead.
      return std::unexpected("openssl failed: " + (status ? read_file(log) : status.error()));
    }
  }
  auto port_file = folder_ / "https.port";
  auto http_port_file = folder_ / "http.port";
  auto pid = spawn({"python3", std::string(BRIVEX_SOURCE_DIR) + "/tests/support/https_test_server.py", "--root",
                    root().string(), "--cert", path("server.pem"), "--key", path("server.key"), "--port-file",
                    port_file.string(), "--http-port-file", http_port_file.string()},
                   log);
  if (!pid) {
    return std::unexpected(pid.error());
  }
  pid_ = *pid;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The port file appearing is the ready signal. Every 20 ms a non-blocking waitpid checks whether
  // the child exited early, and the wait gives up after 60 seconds.
  while (!std::filesystem::exists(port_file)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped here, so clearing pid_ stops the destructor from signalling
      // and waiting on a stale pid.
      pid_ = -1;
      return std::unexpected("the HTTPS test server ended: " + read_file(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("the HTTPS test server did not start: " + read_file(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  https_port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
  http_port_ = static_cast<std::uint16_t>(std::stoi(read_file(http_port_file)));
  return {};
}

std::string HttpsTestServer::https_url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}

std::string HttpsTestServer::http_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}

void HttpsTestServer::put(std::string_view path, std::string_view bytes) const {
  // relative_path drops a leading "/", so "/app/a.json" and "app/a.json" both land at
  // www/app/a.json.
  auto target = root() / std::filesystem::path(path).relative_path();
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void HttpsTestServer::redirect(std::string_view path, std::string_view location) const {
  put(std::string(path) + ".redirect", location);
}

void HttpsTestServer::stall(std::string_view path, double seconds) const {
  // std::to_string writes six decimals, e.g. 2.5 becomes "2.500000" in "<path>.stall".
  put(std::string(path) + ".stall", std::to_string(seconds));
}

}  // namespace brivex_test
