#pragma once

#include <cstdint>
#include <string>

namespace brivex_core::stream {

// What the streamer needs to reach one Icecast mount. Decoding from the interface's JSON is the
// command layer's job; the engine takes the values as they are.
struct StreamConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string mount;
  std::string password;  // only ever used for the authorization header
  std::string name;
  std::uint32_t bitrate = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

}  // namespace brivex_core::stream
