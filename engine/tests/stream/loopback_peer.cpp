/*
 * Runs a loopback TCP listener whose background thread accepts one connection at a time, waits for
 * the request's blank line, sends the chosen reply parts and records everything the client sends
 * after that. The constructor binds to a port the kernel picks and starts the thread last; the
 * destructor sets stop_ and joins it. Both serve loops poll with a 10 ms timeout, so they notice
 * stop_ quickly. Accessors return copies taken under mutex_, and the wait helpers re-check a
 * condition every 2 ms until a deadline.
 */
#include "loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brivex_test {
namespace {

using Clock = std::chrono::steady_clock;
// Sets how long either serve loop can go before it sees stop_ again.
constexpr int kPollMs = 10;

bool readable(int fd) {
  pollfd waiter{.fd = fd, .events = POLLIN, .revents = 0};
  // Any event counts, including a hang-up, so the following recv gets to see the close.
  return ::poll(&waiter, 1, kPollMs) > 0;
}

template <typename Done>
bool wait_until(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    // Done is tested before the deadline, so a condition that is true at the deadline still
    // succeeds.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::optional<std::string> reply)
    : LoopbackPeer(reply ? std::vector<std::string>{std::move(*reply)}
                         : std::vector<std::string>{}) {}

LoopbackPeer::LoopbackPeer(std::vector<std::string> reply_parts)
    : reply_parts_(std::move(reply_parts)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port is left at zero, so bind takes a free port and getsockname reads it back into
  // address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("loopback peer could not listen");
  }
  port_ = ntohs(address.sin_port);
  // Started after port_ is set, so the thread and callers see a complete object.
  thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  stop_.store(true);
  thread_.join();
  ::close(listen_fd_);
}

void LoopbackPeer::serve() {
  while (!stop_.load()) {
    if (!readable(listen_fd_)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      const std::scoped_lock lock(mutex_);
      // Cleared on each accept so that request() and stream_bytes() always describe the latest
      // connection.
      request_.clear();
      stream_bytes_.clear();
    }
    closed_.store(false);
    connections_.fetch_add(1);
    serve_connection(fd);
    ::close(fd);
  }
}

void LoopbackPeer::serve_connection(int fd) {
  bool answered = false;
  std::string head;
  char buffer[4096];
  while (!stop_.load()) {
    if (!readable(fd)) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value is an error; both end the connection and mark
    // it closed.
    if (got <= 0) {
      closed_.store(true);
      return;
    }
    const std::scoped_lock lock(mutex_);
    // Once the reply is out, everything further is stream data.
    if (answered) {
      stream_bytes_.insert(stream_bytes_.end(), buffer, buffer + got);
      continue;
    }
    head.append(buffer, static_cast<std::size_t>(got));
    const auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    request_ = head.substr(0, end + 4);
    // Bytes that arrived in the same read after the blank line are the start of the stream.
    stream_bytes_.assign(head.begin() + static_cast<std::ptrdiff_t>(end + 4), head.end());
    for (std::size_t i = 0; i < reply_parts_.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(kReplyPause);
      (void)::send(fd, reply_parts_[i].data(), reply_parts_[i].size(), MSG_NOSIGNAL);
      // answered is set only when a part exists, so a peer with no reply keeps appending to head
      // and never records stream bytes.
      answered = true;
    }
  }
}

std::string LoopbackPeer::request() const {
  const std::scoped_lock lock(mutex_);
  return request_;
}

std::vector<std::uint8_t> LoopbackPeer::stream_bytes() const {
  const std::scoped_lock lock(mutex_);
  return stream_bytes_;
}

bool LoopbackPeer::wait_for_bytes(std::size_t count, std::chrono::milliseconds timeout) const {
  // The lock is taken for each check, so the serve thread can keep appending between checks.
  return wait_until(timeout, [&] {
    const std::scoped_lock lock(mutex_);
    return stream_bytes_.size() >= count;
  });
}

bool LoopbackPeer::wait_for_close(std::chrono::milliseconds timeout) const {
  return wait_until(timeout, [&] { return closed_.load(); });
}

}  // namespace brivex_test
