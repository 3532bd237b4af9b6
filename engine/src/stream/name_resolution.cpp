#include "name_resolution.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tcp_socket.hpp"

namespace brivex_core::stream {
namespace {

// How often the waiting stream thread looks at the stop flag.
constexpr std::chrono::milliseconds kStopCheck{20};

// One lookup, shared by the thread that runs it and the stream thread that may give up on it.
struct Lookup {
  std::string host;
  std::string port;
  std::mutex mutex;
  std::condition_variable done_signal;
  // Both guarded by mutex.
  bool done = false;
  std::expected<AddressList, std::string> result = std::unexpected(std::string());
};

std::expected<AddressList, std::string> run_lookup(const std::string& host,
                                                   const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc));
  }
  return AddressList(found);
}

}  // namespace

void AddressListFree::operator()(addrinfo* list) const {
  ::freeaddrinfo(list);
}

std::expected<AddressList, std::string> resolve_stream_address(const std::string& host,
                                                               const std::string& port,
                                                               const std::atomic<bool>& stop) {
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->port = port;
  try {
    std::thread([lookup] {
      auto result = run_lookup(lookup->host, lookup->port);
      const std::scoped_lock lock(lookup->mutex);
      lookup->result = std::move(result);
      lookup->done = true;
      lookup->done_signal.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: resolve here, where only the resolver's own time-out bounds it.
    return run_lookup(host, port);
  }
  std::unique_lock lock(lookup->mutex);
  while (!lookup->done_signal.wait_for(lock, kStopCheck, [&] { return lookup->done; })) {
    if (stop.load()) return std::unexpected(std::string(kStoppedText));
  }
  return std::move(lookup->result);
}

}  // namespace brivex_core::stream
