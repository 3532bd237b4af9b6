/*
 * Wraps an owned TCP descriptor for a stream's connect, handshake and sending. connect_any walks
 * an addrinfo chain through connect_one. Each attempt is a non-blocking connect bounded by one
 * shared deadline, and a socket that connects is switched back to blocking. The _before calls then
 * do handshake I/O with MSG_DONTWAIT and wait_ready, so a stop flag checked every kStopCheck ends
 * a wait quickly; write_all is the plain blocking send that set_write_timeout bounds. Errors come
 * back as the system's text, taken from errno or from SO_ERROR.
 */
#include "tcp_socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace brivex_core::stream {
namespace {

std::unexpected<std::string> last_os_error() {
  return std::unexpected(os_error_text(errno));
}

std::unexpected<std::string> stopped() {
  return std::unexpected(std::string(kStoppedText));
}

// How often a handshake wait looks at the stop flag, and so how soon a stop ends it.
constexpr std::chrono::milliseconds kStopCheck{20};

// Ready also covers error and hang-up events, which poll reports even unrequested; the next send,
// recv or SO_ERROR read then gives the actual error.
enum class Wait : std::uint8_t { Ready, TimedOut, Stopped };

// Until `fd` is ready for `events` (or has an error to report), `deadline` passes or `stop` is
// set, whichever comes first.
std::expected<Wait, std::string> wait_ready(int fd, short events, Deadline deadline,
                                            const std::atomic<bool>& stop) {
  using std::chrono::milliseconds;
  while (true) {
    // Stop is checked before the deadline, so a wait that is both stopped and late reports
    // Stopped.
    if (stop.load()) return Wait::Stopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::TimedOut;
    // Each poll sleeps at most kStopCheck and never past the deadline; ceil rounds a remaining 0.3
    // ms up to 1 ms, so the loop does not spin on zero-length polls.
    const milliseconds slice =
        std::min(std::chrono::ceil<milliseconds>(deadline - now), kStopCheck);
    pollfd waiter{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&waiter, 1, static_cast<int>(slice.count()));
    if (ready > 0) return Wait::Ready;
    // A poll interrupted by a signal, or a slice that ended with nothing ready, loops back to
    // check stop and the deadline again.
    if (ready < 0 && errno != EINTR) return last_os_error();
  }
}

std::expected<void, std::string> set_timeout(int fd, int option, std::chrono::seconds timeout) {
  timeval value{};
  // Only whole seconds are set and tv_usec stays 0; zero seconds removes the time-out.
  value.tv_sec = static_cast<time_t>(timeout.count());
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) return last_os_error();
  return {};
}

}  // namespace

// The moved-from socket is left at -1, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // The held descriptor is closed before the other's is taken, so every descriptor keeps exactly
    // one owner.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpSocket::~TcpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<TcpSocket, std::string> TcpSocket::connect_any(const addrinfo& addresses,
                                                             Deadline deadline,
                                                             const std::atomic<bool>& stop) {
  std::expected<TcpSocket, std::string> attempt = std::unexpected(os_error_text(ETIMEDOUT));
  for (const addrinfo* address = &addresses; address != nullptr; address = address->ai_next) {
    // Each attempt replaces the last, so when all fail the caller gets the error of the final
    // address tried.
    attempt = connect_one(*address, deadline, stop);
    // The time-out bounds the whole list: an address that ate it leaves none for the next.
    if (attempt || stop.load() || std::chrono::steady_clock::now() >= deadline) break;
  }
  return attempt;
}

std::expected<TcpSocket, std::string> TcpSocket::connect_one(const addrinfo& address,
                                                             Deadline deadline,
                                                             const std::atomic<bool>& stop) {
  // SOCK_NONBLOCK makes connect return at once and SOCK_CLOEXEC keeps the descriptor from exec'd
  // children; a failed socket() stores -1, which is_open reports.
  TcpSocket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address.ai_protocol));
  if (!socket.is_open()) return last_os_error();

  // Non-blocking connect so the wait is bounded; the socket is blocking again afterwards.
  if (::connect(socket.fd_, address.ai_addr, address.ai_addrlen) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; the real outcome is read from
    // SO_ERROR once the socket turns writable.
    if (errno != EINPROGRESS) return last_os_error();
    auto waited = wait_ready(socket.fd_, POLLOUT, deadline, stop);
    if (!waited) return std::unexpected(std::move(waited.error()));
    if (*waited == Wait::Stopped) return stopped();
    if (*waited == Wait::TimedOut) return std::unexpected(os_error_text(ETIMEDOUT));
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return last_os_error();
    }
    // A refused or unreachable connection shows up here as a non-zero SO_ERROR, not as a poll
    // failure.
    if (error != 0) return std::unexpected(os_error_text(error));
  }
  const int flags = ::fcntl(socket.fd_, F_GETFL);
  // Only O_NONBLOCK is cleared and the other flags are kept, so write_all and the socket time-outs
  // act on blocking I/O; the _before calls stay non-blocking per call through MSG_DONTWAIT.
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
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE; after a
    // short send the loop sends the rest.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    // A zero return with bytes still to send counts as failure, so the loop cannot spin.
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<void, std::string> TcpSocket::write_all_before(std::span<const std::uint8_t> bytes,
                                                             Deadline deadline,
                                                             const std::atomic<bool>& stop) {
  while (!bytes.empty()) {
    // MSG_DONTWAIT makes just this send non-blocking on the blocking socket; it waits for POLLOUT
    // only when the send buffer is full.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_os_error();
    auto waited = wait_ready(fd_, POLLOUT, deadline, stop);
    if (!waited) return std::unexpected(std::move(waited.error()));
    if (*waited == Wait::Stopped) return stopped();
    // What a blocking send with a write time-out reports.
    if (*waited == Wait::TimedOut) return std::unexpected(os_error_text(EAGAIN));
  }
  return {};
}

std::expected<std::size_t, std::string> TcpSocket::read_some_before(std::span<char> buffer,
                                                                    Deadline deadline,
                                                                    const std::atomic<bool>& stop) {
  while (true) {
    // Any count, including 0 when the peer has closed, returns at once; only "nothing yet" leads
    // to a wait.
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_os_error();
    auto waited = wait_ready(fd_, POLLIN, deadline, stop);
    if (!waited) return std::unexpected(std::move(waited.error()));
    if (*waited == Wait::Stopped) return stopped();
    // Mirrors a blocking recv under SO_RCVTIMEO, which also fails with EAGAIN when its time-out
    // passes.
    if (*waited == Wait::TimedOut) return std::unexpected(os_error_text(EAGAIN));
  }
}

std::expected<TcpSocket, std::string> TcpSocket::duplicate() const {
  // The copy gets close-on-exec and the lowest free descriptor number at or above 0; it refers to
  // the same connection, so each TcpSocket closes only its own descriptor.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_os_error();
  return TcpSocket(copy);
}

void TcpSocket::shutdown_both() const {
  // A closed socket is skipped; unlike close, shutdown ends the connection for every descriptor
  // that refers to it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace brivex_core::stream
