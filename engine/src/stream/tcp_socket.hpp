#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "brivex_core/state/os_error.hpp"

struct addrinfo;

namespace brivex_core::stream {

// An owned TCP socket descriptor; closed exactly once when the owner goes.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket();

  // A connection to `address` made within `timeout`. Errors are the system's text alone; the
  // caller adds which step failed.
  [[nodiscard]] static std::expected<TcpSocket, std::string> connect_first(
      const addrinfo& address, std::chrono::milliseconds timeout);

  // Zero removes the time-out.
  [[nodiscard]] std::expected<void, std::string> set_write_timeout(std::chrono::seconds timeout);
  [[nodiscard]] std::expected<void, std::string> set_read_timeout(std::chrono::seconds timeout);

  // Everything or an error; never raises SIGPIPE.
  [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);
  // One read call: whatever has arrived, up to the buffer's size; 0 means the peer closed.
  [[nodiscard]] std::expected<std::size_t, std::string> read_some(std::span<char> buffer);

  // A second descriptor for the same connection.
  [[nodiscard]] std::expected<TcpSocket, std::string> duplicate() const;
  // Both directions; breaks a write blocked on another descriptor of this connection.
  void shutdown_both() const;

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

using state::os_error_text;

}  // namespace brivex_core::stream
