#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "embedded_asset_table.hpp"

namespace brivex_studio_lib::shell {

// What the private scheme answers for one request path.
struct ServedAsset {
  std::string key;  // the entry found, after the fallbacks
  std::string_view content_type;
  std::string_view bytes;
};

// Percent-decodes `text` as UTF-8; a sequence that is not valid UTF-8 becomes U+FFFD.
std::string percent_decode_utf8(std::string_view text);

// The content type for a key, from its extension.
std::string_view content_type_for(std::string_view key);

// The entry a request path names: drop one trailing slash, percent-decode, the empty path is
// the page; then the key, the key + ".html", the key + "/index.html", and finally the page.
// Fails only when the table has no page or an entry does not decompress.
std::expected<ServedAsset, std::string> resolve_asset(const EmbeddedAssetTable& table,
                                                      std::string_view path);

}  // namespace brivex_studio_lib::shell
