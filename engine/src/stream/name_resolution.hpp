#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

struct addrinfo;

namespace brivex_core::stream {

struct AddressListFree {
  void operator()(addrinfo* list) const;
};

// The system resolver's addresses for a host and port, in its order; null when it found none.
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// Looks up `host` and `port` for a TCP connection. The lookup runs on a thread of its own, so
// that a raised `stop` ends the wait at once (with kStoppedText) however long the resolver takes;
// an abandoned lookup finishes unseen and frees its answer. Errors are the resolver's text alone.
[[nodiscard]] std::expected<AddressList, std::string> resolve_stream_address(
    const std::string& host, const std::string& port, const std::atomic<bool>& stop);

}  // namespace brivex_core::stream
