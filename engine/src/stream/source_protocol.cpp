/*
 * Builds and checks the text of an ICE/1.0 SOURCE handshake: the request a stream sends and the
 * status line of the server's reply. build_source_request assembles the request line and headers
 * from a StreamConfig. It uses base64_encode for the Basic credentials and clean_stream_name so
 * the name cannot break a header line. invalid_mount_text describes a mount that holds control
 * bytes, and is_accepted_reply judges only the reply's first line.
 */
#include "brivex_core/stream/source_protocol.hpp"

#include <array>
#include <cstdint>

#include "brivex_core/state/utf8.hpp"

namespace brivex_core::stream {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kLineEnd = "\r\n";

// Bytes below space and DEL count as control; bytes of 0x80 and up pass, so UTF-8 text in a mount
// is kept.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "HTTP/1.0", "HTTP/1.1", "ICE/1.0" and their kin: a known protocol name, then major.minor.
bool is_protocol_token(std::string_view token) {
  for (const std::string_view name : {std::string_view("HTTP/"), std::string_view("ICE/")}) {
    if (!token.starts_with(name)) continue;
    const std::string_view version = token.substr(name.size());
    // The version must be exactly one digit, a dot and one digit: "HTTP/1.1" and "ICE/1.0" pass,
    // while "HTTP/2" and "HTTP/1.10" fail.
    return version.size() == 3 && is_digit(version[0]) && version[1] == '.' && is_digit(version[2]);
  }
  return false;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each whole three-byte group becomes a 24-bit number cut into four 6-bit indices; the casts to
  // uint8_t keep bytes of 0x80 and up from sign-extending into the other fields.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16U) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8U) |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    out += kBase64Alphabet[(group >> 18U) & 0x3FU];
    out += kBase64Alphabet[(group >> 12U) & 0x3FU];
    out += kBase64Alphabet[(group >> 6U) & 0x3FU];
    out += kBase64Alphabet[group & 0x3FU];
  }
  // One or two leftover bytes are padded with zero bits: "M" gives "TQ==" (two characters, two
  // '='), "Ma" gives "TWE=" (three characters, one '=').
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16U;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8U;
    out += kBase64Alphabet[(group >> 18U) & 0x3FU];
    out += kBase64Alphabet[(group >> 12U) & 0x3FU];
    out += rest == 2 ? kBase64Alphabet[(group >> 6U) & 0x3FU] : '=';
    out += '=';
  }
  return out;
}

std::string clean_stream_name(std::string_view name) {
  // Only CR and LF are replaced, each by one space, so the length is unchanged and other control
  // bytes pass through.
  std::string out(name);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Returns nullopt when no byte is a control byte; otherwise the whole mount with CR and LF shown
// as \r and \n and other control bytes as two lower-case hex digits, so "a\tb" becomes "Invalid
// mount: a\x09b".
std::optional<std::string> invalid_mount_text(std::string_view mount) {
  bool invalid = false;
  std::string shown;
  for (const char c : mount) {
    const auto code = static_cast<unsigned char>(c);
    if (!is_control(code)) {
      shown += c;
      continue;
    }
    invalid = true;
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      constexpr std::string_view kHex = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[code >> 4U];
      shown += kHex[code & 0x0FU];
    }
  }
  if (!invalid) return std::nullopt;
  return "Invalid mount: " + shown;
}

std::string build_source_request(const StreamConfig& config) {
  std::string request;
  request += "SOURCE " + config.mount + " ICE/1.0";
  request += kLineEnd;
  // The user is always the fixed "source"; only the password comes from the configuration.
  request += "Authorization: Basic " + base64_encode("source:" + config.password);
  request += kLineEnd;
  request += "Content-Type: audio/mpeg";
  request += kLineEnd;
  request += "ice-name: " + clean_stream_name(config.name);
  request += kLineEnd;
  request += "ice-public: 0";
  request += kLineEnd;
  request += "ice-bitrate: " + std::to_string(config.bitrate);
  request += kLineEnd;
  // The second CRLF leaves an empty line, which ends the header block.
  request += kLineEnd;
  return request;
}

std::string decode_utf8_lossy(std::span<const char> bytes) {
  return state::utf8_lossy(std::string_view(bytes.data(), bytes.size()));
}

bool is_accepted_reply(std::string_view reply) {
  // With no newline the whole reply is the line; a trailing CR from a CRLF ending is dropped.
  std::string_view line = reply.substr(0, reply.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || !is_protocol_token(line.substr(0, space))) return false;
  const std::string_view rest = line.substr(space + 1);
  // The status must be exactly 200, followed by the end of the line or a space: "ICE/1.0 200 OK"
  // and "HTTP/1.1 200" pass, "HTTP/1.0 2000" and "HTTP/1.0 201" fail.
  return rest.starts_with("200") && (rest.size() == 3 || rest[3] == ' ');
}

}  // namespace brivex_core::stream
