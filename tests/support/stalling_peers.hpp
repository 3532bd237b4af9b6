#pragma once

// Loopback servers that stall a TCP client at a chosen step of its handshake, for tests of how
// promptly a client gives up.
//
//   SilentListener      - listens and never accepts: the kernel completes the connection from
//                         its backlog, takes the request and nothing ever answers.
//   SilentListener(true)- the same with the smallest receive buffer, so a large request stops
//                         in its write.
//   FullBacklogListener - listens with a full accept queue: a new connect is never answered.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brivex_test {

class SilentListener {
 public:
  explicit SilentListener(bool tiny_receive_buffer = false, int backlog = 4)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (tiny_receive_buffer) {
      // Accepted connections inherit it; the kernel rounds 1 up to its minimum.
      const int bytes = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { ::close(fd_); }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class FullBacklogListener {
 public:
  FullBacklogListener() : listener_(false, 0) {
    // Connect until one is left hanging: from then on every new connect hangs the same way.
    for (int i = 0; i < 16; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(listener_.port());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd waiter{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&waiter, 1, 200) == 0) return;
    }
    throw std::runtime_error("the accept queue never filled");
  }
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  ~FullBacklogListener() {
    for (const int fd : fillers_) ::close(fd);
  }
  [[nodiscard]] std::uint16_t port() const { return listener_.port(); }

 private:
  SilentListener listener_;
  std::vector<int> fillers_;
};

}  // namespace brivex_test
