/*
 * Gives lazy, once-only access to the brotli-compressed interface files. find binary-searches the
 * sorted record span for an exact key. bytes decompresses an entry on its first request under that
 * entry's once_flag, and the slot keeps either the bytes or an error message for every later call.
 * embedded wraps the generated records in a function-local static that is built on first use.
 */
#include "embedded_asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace brivex_studio_lib::shell {

namespace {

std::expected<std::string, std::string> decompress(const AssetRecord& record) {
  // The buffer is sized to the recorded size. A stream that produces fewer bytes fails the
  // `decoded` check, and one that would produce more cannot fit in the buffer.
  std::string out(record.size, '\0');
  std::size_t decoded = record.size;
  const auto result = BrotliDecoderDecompress(
      record.compressed.size(), reinterpret_cast<const uint8_t*>(record.compressed.data()),
      &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != record.size) {
    return std::unexpected("Embedded asset " + std::string(record.key) +
                           " does not decompress to its recorded size");
  }
  return out;
}

}  // namespace

// There is one default-constructed Slot per record. The array is never resized, so the views
// returned by bytes stay valid.
EmbeddedAssetTable::EmbeddedAssetTable(std::span<const AssetRecord> records)
    : records_(records), slots_(std::make_unique<Slot[]>(records.size())) {}

const EmbeddedAssetTable& EmbeddedAssetTable::embedded() {
  static const EmbeddedAssetTable table(embedded_asset_records());
  return table;
}

std::optional<std::size_t> EmbeddedAssetTable::find(std::string_view key) const {
  // lower_bound needs the records sorted by key, as the constructor requires; the equality test
  // after it turns "first not less" into an exact match.
  const auto it = std::lower_bound(records_.begin(), records_.end(), key,
                                   [](const AssetRecord& r, std::string_view k) { return r.key < k; });
  if (it == records_.end() || it->key != key) return std::nullopt;
  return static_cast<std::size_t>(it - records_.begin());
}

std::expected<std::string_view, std::string> EmbeddedAssetTable::bytes(std::size_t index) const {
  // `index` is not checked here; it must come from find or be below size().
  Slot& slot = slots_[index];
  std::call_once(slot.once, [&] {
    auto result = decompress(records_[index]);
    if (result) {
      slot.bytes = std::move(*result);
    } else {
      slot.error = std::move(result.error());
    }
  });
  // An empty error means success, because a failed decompression always stores a non-empty
  // message. The same error is returned on every later call.
  if (!slot.error.empty()) return std::unexpected(slot.error);
  return std::string_view(slot.bytes);
}

}  // namespace brivex_studio_lib::shell
