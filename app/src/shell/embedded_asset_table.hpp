#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_record.hpp"

namespace brivex_studio_lib::shell {

// The interface files compiled into the executable, looked up by exact key. Each entry is
// decompressed at most once per table, on first request, and kept for the table's lifetime;
// lookups from several threads are safe.
class EmbeddedAssetTable {
 public:
  // `records` must be sorted by key and outlive the table.
  explicit EmbeddedAssetTable(std::span<const AssetRecord> records);

  // The generated table of this executable.
  static const EmbeddedAssetTable& embedded();

  std::size_t size() const { return records_.size(); }
  const AssetRecord& record(std::size_t index) const { return records_[index]; }

  // Index of the entry whose key is exactly `key`.
  std::optional<std::size_t> find(std::string_view key) const;

  // The decompressed bytes of entry `index`; an error only for a stream that does not
  // decompress to its recorded size, a fault of the build.
  std::expected<std::string_view, std::string> bytes(std::size_t index) const;

 private:
  struct Slot {
    std::once_flag once;
    std::string bytes;
    std::string error;
  };

  std::span<const AssetRecord> records_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace brivex_studio_lib::shell
