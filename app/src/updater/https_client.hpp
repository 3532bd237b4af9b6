#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brivex_studio_lib::updater {

struct HttpsLimits {
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{60};
  // A transfer slower than `stall_bytes_per_second` for `stall_time` is given up.
  std::chrono::seconds stall_time{30};
  long stall_bytes_per_second = 1024;
  std::uint64_t max_bytes = 1 << 20;
  int max_redirects = 5;
};

// GET over HTTPS only: the address and every redirect must be https, the peer certificate and host
// name are verified against `ca_bundle` (the system's CA store when empty), and only a 2xx answer
// counts. Blocking.
std::expected<std::string, std::string> https_get(const std::string& url,
                                                  const std::optional<std::filesystem::path>& ca_bundle,
                                                  const HttpsLimits& limits);

// The same, writing the body to the open file `fd` (truncated first) instead of memory.
std::expected<void, std::string> https_download(const std::string& url,
                                                const std::optional<std::filesystem::path>& ca_bundle,
                                                const HttpsLimits& limits, int fd);

bool is_https_url(std::string_view url);

}  // namespace brivex_studio_lib::updater
