#pragma once

// A real icecast2 on 127.0.0.1 for tests, and the two ways tests talk to it as a client.
//
// Usage: add ${PROJECT_SOURCE_DIR}/tests/support/icecast_server.cpp to the test's SOURCES, then
//
//   auto server = brivex_test::IcecastServer::start({.source_password = "secret"});
//   ASSERT_TRUE(server) << server.error();
//   ... stream to 127.0.0.1:server->port() ...
//   ASSERT_TRUE(server->wait_for_source("/live", 5s)) << server->log_text();
//   auto mp3 = brivex_test::listen_to_mount(server->port(), "/live", 32 * 1024, 5s);
//
// Each server gets a free port and a private temporary folder (config and log folder), so tests
// may run in parallel. stop() ends the process by its pid; restart() brings it back on the same
// port; the destructor stops it and removes the folder. As root the server drops to
// nobody/nogroup, which icecast2 insists on.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brivex_test {

struct IcecastOptions {
  std::string source_password = "hackme";
  int sources = 4;
  int clients = 16;
};

class IcecastServer {
 public:
  // Started and answering HTTP, or why not.
  [[nodiscard]] static std::expected<IcecastServer, std::string> start(IcecastOptions options = {});

  IcecastServer(IcecastServer&& other) noexcept;
  IcecastServer& operator=(IcecastServer&&) = delete;
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;
  ~IcecastServer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& source_password() const { return options_.source_password; }

  // SIGTERM by pid (SIGKILL if it lingers) and reaps the process. Sources and listeners see
  // their connections close.
  void stop();
  // The same configuration on the same port, answering again.
  [[nodiscard]] std::expected<void, std::string> restart();

  // The body of /status-json.xsl.
  [[nodiscard]] std::expected<std::string, std::string> status_json() const;
  // Until status-json lists a source on `mount`.
  [[nodiscard]] bool wait_for_source(std::string_view mount,
                                     std::chrono::milliseconds timeout) const;
  // What the server wrote to its standard output and error, for failure messages.
  [[nodiscard]] std::string log_text() const;

 private:
  IcecastServer(IcecastOptions options, std::filesystem::path folder, std::uint16_t port);
  [[nodiscard]] std::expected<void, std::string> launch();

  IcecastOptions options_;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A GET of `path` on 127.0.0.1:port: the whole reply (status line, headers, body) once the
// server closes, or an error at the deadline.
[[nodiscard]] std::expected<std::string, std::string> http_get(std::uint16_t port,
                                                               std::string_view path,
                                                               std::chrono::milliseconds timeout);

// A listener: GET of the mount, then the first `bytes` bytes of the body. Fails when the reply is
// not 200 or when fewer bytes arrive before the deadline.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> listen_to_mount(
    std::uint16_t port, std::string_view mount, std::size_t bytes,
    std::chrono::milliseconds timeout);

}  // namespace brivex_test
