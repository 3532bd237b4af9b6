#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brivex_core/stream/stream_config.hpp"

namespace brivex_core::stream {

// Standard padded base64 (A-Z, a-z, 0-9, '+', '/').
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The stream name as sent in its header: every CR and every LF becomes one space.
[[nodiscard]] std::string clean_stream_name(std::string_view name);

// "Invalid mount: {}" when the mount holds a control character that would break the request
// line; the characters are shown escaped (\r, \n, \xNN). Empty for a mount that can be sent.
[[nodiscard]] std::optional<std::string> invalid_mount_text(std::string_view mount);

// The complete source request, headers and the closing empty line.
[[nodiscard]] std::string build_source_request(const StreamConfig& config);

// The reply bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::span<const char> bytes);

// True only when the reply opens with a status line carrying code 200 ("HTTP/1.0 200 OK",
// "ICE/1.0 200 OK" ...); a "200" anywhere else, such as in a header of a refusal, is not enough.
[[nodiscard]] bool is_accepted_reply(std::string_view reply);

}  // namespace brivex_core::stream
