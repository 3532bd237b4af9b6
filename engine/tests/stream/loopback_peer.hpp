#pragma once

// A TCP server on 127.0.0.1 that plays the server's side of the source handshake with a reply
// the test chooses (or stays silent), and records what the client sends. It handles one
// connection at a time, which is all a source client opens.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brivex_test {

class LoopbackPeer {
 public:
  // `reply` is sent once the request's empty line has arrived; nullopt never answers.
  explicit LoopbackPeer(std::optional<std::string> reply);
  // The reply in separate writes, kReplyPause apart, so the client sees each as its own segment.
  explicit LoopbackPeer(std::vector<std::string> reply_parts);
  static constexpr std::chrono::milliseconds kReplyPause{150};
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_.load(); }
  // Of the latest connection: the request up to its empty line, and every byte after it.
  [[nodiscard]] std::string request() const;
  [[nodiscard]] std::vector<std::uint8_t> stream_bytes() const;
  [[nodiscard]] bool wait_for_bytes(std::size_t count, std::chrono::milliseconds timeout) const;
  // Until the client has closed the latest connection.
  [[nodiscard]] bool wait_for_close(std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void serve_connection(int fd);

  std::vector<std::string> reply_parts_;  // empty: never answers
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> closed_{false};
  mutable std::mutex mutex_;
  std::string request_;                     // guarded by mutex_
  std::vector<std::uint8_t> stream_bytes_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace brivex_test
