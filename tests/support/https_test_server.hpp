#pragma once

// A real HTTPS server on 127.0.0.1 with a certificate from a test CA made at start-up by openssl,
// serving the files of a private folder (python3's http.server behind TLS).
//
// Usage: add ${PROJECT_SOURCE_DIR}/tests/support/https_test_server.cpp to the test's SOURCES, then
//
//   auto server = brivex_test::HttpsTestServer::start();
//   ASSERT_TRUE(server) << server.error();
//   server->put("app/latest.json", manifest_text);
//   ... fetch server->https_url("/app/latest.json"), trusting server->ca_bundle() ...
//
// A second, plain-HTTP port serves the same folder, so a test can show that an http address is
// refused even though it would answer. redirect(path, location) makes `path` answer 302;
// stall(path, seconds) delays its answer. Ports are free ports and the folder is private, so tests
// may run in parallel; the destructor ends the server by its pid and removes the folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace brivex_test {

class HttpsTestServer {
 public:
  [[nodiscard]] static std::expected<HttpsTestServer, std::string> start();

  HttpsTestServer(HttpsTestServer&& other) noexcept;
  HttpsTestServer& operator=(HttpsTestServer&&) = delete;
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;
  ~HttpsTestServer();

  // "https://127.0.0.1:<port>" + path; http_url the same on the plain port.
  [[nodiscard]] std::string https_url(std::string_view path) const;
  [[nodiscard]] std::string http_url(std::string_view path) const;
  // The test CA's certificate (PEM), to trust instead of the system's store.
  [[nodiscard]] std::filesystem::path ca_bundle() const { return folder_ / "tls" / "ca.pem"; }
  // The served folder.
  [[nodiscard]] std::filesystem::path root() const { return folder_ / "www"; }

  // Writes `bytes` as the file served at `path` (relative to the root), making its folders.
  void put(std::string_view path, std::string_view bytes) const;
  // From now on `path` answers 302 with `location`.
  void redirect(std::string_view path, std::string_view location) const;
  // From now on `path` answers only after `seconds`.
  void stall(std::string_view path, double seconds) const;

 private:
  explicit HttpsTestServer(std::filesystem::path folder);
  [[nodiscard]] std::expected<void, std::string> launch();

  std::filesystem::path folder_;
  std::uint16_t https_port_ = 0;
  std::uint16_t http_port_ = 0;
  pid_t pid_ = -1;
};

// Runs `argv` (searched in PATH, no shell) and waits; its output goes to `log` when given,
// otherwise to /dev/null. The exit status, or an error when it could not start or was killed.
[[nodiscard]] std::expected<int, std::string> run_program(const std::vector<std::string>& argv,
                                                          const std::filesystem::path& log = {});

}  // namespace brivex_test
