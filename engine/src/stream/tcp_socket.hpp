#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "brivex_core/state/os_error.hpp"

struct addrinfo;

namespace brivex_core::stream {

using Deadline = std::chrono::steady_clock::time_point;

// The text of a handshake step that gave up because `stop` was raised; never shown, since a
// stopped stream reports nothing.
inline constexpr std::string_view kStoppedText = "stopped";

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

  // A blocking connection to the first address of `addresses` (an addrinfo chain) that accepts
  // before `deadline`, tried in order; otherwise the last attempt's error. Errors are the
  // system's text alone; the caller adds which step failed. Gives up at once when `stop` is set.
  [[nodiscard]] static std::expected<TcpSocket, std::string> connect_any(
      const addrinfo& addresses, Deadline deadline, const std::atomic<bool>& stop);

  // Zero removes the time-out.
  [[nodiscard]] std::expected<void, std::string> set_write_timeout(std::chrono::seconds timeout);
  [[nodiscard]] std::expected<void, std::string> set_read_timeout(std::chrono::seconds timeout);

  // Everything or an error; never raises SIGPIPE.
  [[nodiscard]] std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);

  // The handshake's I/O: like a blocking call whose time-out is `deadline` (EAGAIN's text when
  // it passes), but ended at once by `stop`.
  [[nodiscard]] std::expected<void, std::string> write_all_before(
      std::span<const std::uint8_t> bytes, Deadline deadline, const std::atomic<bool>& stop);
  // Whatever has arrived, up to the buffer's size, once something has; 0 means the peer closed.
  [[nodiscard]] std::expected<std::size_t, std::string> read_some_before(
      std::span<char> buffer, Deadline deadline, const std::atomic<bool>& stop);

  // A second descriptor for the same connection.
  [[nodiscard]] std::expected<TcpSocket, std::string> duplicate() const;
  // Both directions; breaks a write blocked on another descriptor of this connection.
  void shutdown_both() const;

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

 private:
  [[nodiscard]] static std::expected<TcpSocket, std::string> connect_one(
      const addrinfo& address, Deadline deadline, const std::atomic<bool>& stop);

  int fd_ = -1;
};

using state::os_error_text;

}  // namespace brivex_core::stream
