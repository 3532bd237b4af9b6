/*
 * Maps a request path of the private scheme to an entry of the embedded asset table. resolve_asset
 * trims, percent-decodes and normalises the path into a key starting with '/'. find_with_fallbacks
 * tries that key and two derived forms before falling back to the page, and the chosen entry's
 * bytes come from the table. The content type is picked from the extension of the key actually
 * found. percent_decode_utf8 works in two passes: it first turns %XX escapes into raw bytes, then
 * copies each well-formed UTF-8 sequence and replaces each ill-formed byte on its own.
 */
#include "asset_request.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace brivex_studio_lib::shell {

namespace {

constexpr std::string_view kPageKey = "/index.html";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kContentTypes{
    ContentType{".html", "text/html"},
    ContentType{".js", "text/javascript"},
    ContentType{".css", "text/css"},
    ContentType{".woff2", "font/woff2"},
    ContentType{".woff", "font/woff"},
};

constexpr std::string_view kFallbackType = "application/octet-stream";

// Returns -1 for any character that is not a hex digit, which the decoder treats as "not an
// escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  // A lead byte whose sequence would run past the end is rejected, so a truncated tail is replaced
  // byte by byte.
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  // This rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes
  // to 0, which is below min 0x80, so it returns 0.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::optional<std::size_t> find_with_fallbacks(const EmbeddedAssetTable& table,
                                               const std::string& key) {
  // For the key "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html". Because of that last step, the result is empty only when the table has no page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const auto index = table.find(candidate)) return index;
  }
  return table.find(kPageKey);
}

}  // namespace

std::string percent_decode_utf8(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' counts as an escape only when two hex digits follow it. A lone '%', "%4" at the end or
    // "%zz" is copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      raw += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      raw += text[i];
    }
  }
  std::string out;
  out.reserve(raw.size());
  std::string_view rest = raw;
  // Escapes can produce any byte, so the UTF-8 check must run on the decoded bytes and not on the
  // input.
  while (!rest.empty()) {
    const std::size_t length = utf8_sequence_length(rest);
    if (length == 0) {
      out += kReplacement;
      rest.remove_prefix(1);
    } else {
      out += rest.substr(0, length);
      rest.remove_prefix(length);
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  for (const auto& entry : kContentTypes) {
    if (key.ends_with(entry.extension)) return entry.type;
  }
  return kFallbackType;
}

std::expected<ServedAsset, std::string> resolve_asset(const EmbeddedAssetTable& table,
                                                      std::string_view path) {
  // Only one trailing slash is dropped, and this happens before decoding, so an encoded "%2F" at
  // the end stays in the key.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_utf8(path);
  // "/" and "" both end up here and become the key "/index.html".
  if (decoded.empty()) decoded = "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  const std::string key = "/" + decoded;

  const auto index = find_with_fallbacks(table, key);
  if (!index) return std::unexpected(std::string("The interface has no page"));
  auto bytes = table.bytes(*index);
  if (!bytes) return std::unexpected(bytes.error());
  // The content type comes from the key that was found, so a path that fell back to the page is
  // served as text/html.
  const std::string_view found = table.record(*index).key;
  // `bytes` is a view into the table's cache, valid for as long as the table lives.
  return ServedAsset{std::string(found), content_type_for(found), *bytes};
}

}  // namespace brivex_studio_lib::shell
