#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brivex_studio_lib::shell {

// One interface file as the build stores it: its absolute path, its brotli stream and the size
// the stream decompresses to.
struct AssetRecord {
  std::string_view key;
  std::string_view compressed;
  std::size_t size;
};

// The table generated from the interface build, sorted by key.
std::span<const AssetRecord> embedded_asset_records();

}  // namespace brivex_studio_lib::shell
