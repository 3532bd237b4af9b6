/*
 * Fetches one HTTPS resource for the updater, following redirects itself, and hands the body
 * either to a string or to an open file. Both public calls build a BodySink whose write and reset
 * callbacks decide where the bytes go, then share fetch. For each hop, fetch makes a fresh curl
 * handle, resets the sink, runs the request, and then returns, fails or moves on to the Location
 * address. The byte limit applies to each hop's answer, while the time budget and redirect count
 * span the whole chain.
 */
#include "updater/https_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "updater/os_error.hpp"

namespace brivex_studio_lib::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// curl_global_init runs once however many threads call here, and its result is kept, so a failed
// set-up is reported on every later call without a retry.
bool ensure_curl() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Receives one answer's body; `reset` runs before each request of a redirect chain so only the
// final answer's body remains.
struct BodySink {
  std::function<bool(const char*, std::size_t)> write;
  std::function<bool()> reset;
  // Counted before the chunk is written, so the limit holds even for the chunk that crosses it.
  std::uint64_t received = 0;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
  std::string write_error;
};

// Returning anything but the chunk's length makes curl stop with CURLE_WRITE_ERROR, which fetch
// explains from too_large or write_error. With max_bytes 1048576, a chunk that takes the total to
// 1048577 is refused unwritten.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t length = size * count;
  sink->received += length;
  if (sink->received > sink->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  return sink->write(data, length) ? length : 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::expected<void, std::string> fetch(std::string url, const std::optional<std::filesystem::path>& ca_bundle,
                                       const HttpsLimits& limits, BodySink& sink) {
  if (!ensure_curl()) {
    return std::unexpected("the HTTPS client could not be initialised");
  }
  // Redirects are followed here rather than by curl so that each hop's scheme is checked and a
  // refusal names the address; the total time-out covers the whole chain.
  auto deadline = std::chrono::steady_clock::now() + limits.total_timeout;
  // With max_redirects 5, redirects met at hops 0 to 4 are followed, and a sixth 3xx answer, at
  // hop 5, is refused.
  for (int hop = 0;; ++hop) {
    if (!is_https_url(url)) {
      return std::unexpected(hop == 0 ? "the update address is not an https address: " + url
                                      : "the update server redirected to an address that is not https: " + url);
    }
    CurlHandle curl(curl_easy_init());
    if (!curl) {
      return std::unexpected("the HTTPS client could not be initialised");
    }
    if (!sink.reset()) {
      return std::unexpected(sink.write_error);
    }
    sink.received = 0;
    sink.too_large = false;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Besides the scheme check above, curl itself is held to https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // CAPATH is cleared so verification uses the given file alone rather than also a default
    // folder.
    if (ca_bundle) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, ca_bundle->c_str());
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count() * 1000));
    // Each hop gets only what is left of the chain's budget. With a 60 s total and 45 s spent on
    // the first hop, the second gets 15000 ms.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      return std::unexpected("the update request to " + url + " timed out");
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "briVex-updater");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode result = curl_easy_perform(handle);
    // Checked before the curl result, because an oversized answer also ends as a write error.
    if (sink.too_large) {
      return std::unexpected("the answer from " + url + " is larger than " + std::to_string(limits.max_bytes) +
                             " bytes");
    }
    if (result == CURLE_WRITE_ERROR && !sink.write_error.empty()) {
      return std::unexpected(sink.write_error);
    }
    if (result != CURLE_OK) {
      // The error buffer usually names the cause more exactly, so curl's generic code text is used
      // only when the buffer stayed empty.
      std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
      return std::unexpected("the update request to " + url + " failed: " + reason);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      // This is the absolute address curl would go to, so a relative Location is already resolved.
      // It stays null when the 3xx answer carried none.
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
      if (location == nullptr) {
        return std::unexpected("the update server answered HTTP " + std::to_string(status) + " for " + url +
                               " without a new address");
      }
      if (hop >= limits.max_redirects) {
        return std::unexpected("the update server redirected more than " + std::to_string(limits.max_redirects) +
                               " times");
      }
      url = location;
      continue;
    }
    if (status < 200 || status >= 300) {
      return std::unexpected("the update server answered HTTP " + std::to_string(status) + " for " + url);
    }
    return {};
  }
}

}  // namespace

bool is_https_url(std::string_view url) { return lower(url.substr(0, 8)) == "https://" && url.size() > 8; }

std::expected<std::string, std::string> https_get(const std::string& url,
                                                  const std::optional<std::filesystem::path>& ca_bundle,
                                                  const HttpsLimits& limits) {
  std::string body;
  BodySink sink;
  sink.max_bytes = limits.max_bytes;
  sink.write = [&](const char* data, std::size_t length) {
    body.append(data, length);
    return true;
  };
  // Clearing on each hop leaves only the final answer's body.
  sink.reset = [&] {
    body.clear();
    return true;
  };
  if (auto fetched = fetch(url, ca_bundle, limits, sink); !fetched) {
    return std::unexpected(fetched.error());
  }
  return body;
}

std::expected<void, std::string> https_download(const std::string& url,
                                                const std::optional<std::filesystem::path>& ca_bundle,
                                                const HttpsLimits& limits, int fd) {
  BodySink sink;
  sink.max_bytes = limits.max_bytes;
  // write may take fewer bytes than asked, so the loop advances past what was written and retries
  // interrupted calls. A failure leaves its text in write_error for fetch to return.
  sink.write = [&](const char* data, std::size_t length) {
    while (length > 0) {
      ssize_t written = ::write(fd, data, length);
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        sink.write_error = "cannot write the downloaded package: " + os_error_text(errno);
        return false;
      }
      data += written;
      length -= static_cast<std::size_t>(written);
    }
    return true;
  };
  sink.reset = [&] {
    // write() uses the file's current offset, so the offset goes back to 0 as well. Otherwise a
    // later hop's body would start after a gap.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
      sink.write_error = "cannot write the downloaded package: " + os_error_text(errno);
      return false;
    }
    return true;
  };
  return fetch(url, ca_bundle, limits, sink);
}

}  // namespace brivex_studio_lib::updater
