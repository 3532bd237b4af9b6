#include "tcp_socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace brivex_core::stream {
namespace {

std::unexpected<std::string> last_os_error() {
  return std::unexpected(os_error_text(errno));
}

std::expected<void, std::string> set_timeout(int fd, int option, std::chrono::seconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count());
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) return last_os_error();
  return {};
}

}  // namespace

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpSocket::~TcpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<TcpSocket, std::string> TcpSocket::connect_first(const addrinfo& address,
                                                               std::chrono::milliseconds timeout) {
  TcpSocket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address.ai_protocol));
  if (!socket.is_open()) return last_os_error();

  // Non-blocking connect so the wait is bounded; the socket is blocking again afterwards.
  if (::connect(socket.fd_, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return last_os_error();
    pollfd waiter{.fd = socket.fd_, .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
      ready = ::poll(&waiter, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return last_os_error();
    if (ready == 0) return std::unexpected(os_error_text(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return last_os_error();
    }
    if (error != 0) return std::unexpected(os_error_text(error));
  }
  const int flags = ::fcntl(socket.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_os_error();
  return socket;
}

std::expected<void, std::string> TcpSocket::set_write_timeout(std::chrono::seconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

std::expected<void, std::string> TcpSocket::set_read_timeout(std::chrono::seconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

std::expected<void, std::string> TcpSocket::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpSocket::read_some(std::span<char> buffer) {
  while (true) {
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_os_error();
  }
}

std::expected<TcpSocket, std::string> TcpSocket::duplicate() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_os_error();
  return TcpSocket(copy);
}

void TcpSocket::shutdown_both() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace brivex_core::stream
