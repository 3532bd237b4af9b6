/*
 * Table-driven checks of the pure helpers an Icecast source connection is built from: base64 for
 * the credentials, the SOURCE request text, mount refusal, status-line acceptance and lossy UTF-8
 * decoding of the reply. Each test walks its cases and streams the input into the failure message.
 */
#include "brivex_core/stream/source_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brivex_core::stream {
namespace {

std::string decode(std::string_view bytes) {
  return decode_utf8_lossy(std::span<const char>(bytes.data(), bytes.size()));
}

TEST(SourceProtocol, Base64IsStandardAndPadded) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Padding follows the input length mod 3: one byte gives two '=', two bytes give one, three give
  // none. Bytes above 0x7f must encode as unsigned values.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"source:", "c291cmNlOg=="},
      {"source:hackme", "c291cmNlOmhhY2ttZQ=="},
      {"\xff\xfe\xfd", "//79"},
      {"source:p\xc3\xa4ss", "c291cmNlOnDDpHNz"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

// An empty password still yields a credential, the encoding of "source:" from the base64 table.
// Each CR and each LF in the name becomes one space, so the CR LF pair after Morning turns into
// two spaces.
TEST(SourceProtocol, RequestLinesInOrderWithCleanedName) {
  StreamConfig config;
  config.mount = "/live";
  config.password = "";
  config.name = "Morning\r\nShow\nX\rY";
  config.bitrate = 128;
  EXPECT_EQ(build_source_request(config),
            "SOURCE /live ICE/1.0\r\n"
            "Authorization: Basic c291cmNlOg==\r\n"
            "Content-Type: audio/mpeg\r\n"
            "ice-name: Morning  Show X Y\r\n"
            "ice-public: 0\r\n"
            "ice-bitrate: 128\r\n"
            "\r\n");
}

TEST(SourceProtocol, MountsWithControlCharactersAreRefused) {
  struct Case {
    std::string_view mount;
    const char* refusal;  // nullptr: sent unchanged
  };
  // Spaces, query characters, non-ASCII bytes and an empty mount pass. In a refusal, CR and LF
  // print as \r and \n, and every other control byte, DEL included, prints as \x plus two
  // lowercase hex digits. The NUL case needs an explicit length.
  const Case cases[] = {
      {"/live", nullptr},
      {"", nullptr},
      {"/stream name?x=1&y=ä", nullptr},
      {"/live\r\nX-Evil: 1", "Invalid mount: /live\\r\\nX-Evil: 1"},
      {"/a\nb", "Invalid mount: /a\\nb"},
      {std::string_view("/a\0b", 4), "Invalid mount: /a\\x00b"},
      {"/tab\there", "Invalid mount: /tab\\x09here"},
      {"/esc\x1b", "Invalid mount: /esc\\x1b"},
      {"/del\x7f", "Invalid mount: /del\\x7f"},
  };
  for (const auto& c : cases) {
    const auto refusal = invalid_mount_text(c.mount);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.mount;
    } else {
      ASSERT_TRUE(refusal) << c.refusal;
      EXPECT_EQ(*refusal, c.refusal);
    }
  }
}

TEST(SourceProtocol, OnlyAStatusLineWithCode200IsAccepted) {
  struct Case {
    std::string_view reply;
    bool accepted;
  };
  // A reply is accepted only if it opens with an HTTP/ or ICE/ version, one space, then exactly
  // 200 followed by a space, a line end or the end of the data. A 200 anywhere else, a padded
  // code, a longer code or a leading blank line is refused.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", true},
      {"ICE/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200\r\n\r\n", true},
      {"HTTP/1.0 200 OK", true},  // the first read may end before the line does
      {"HTTP/1.0 200 OK\n\n", true},
      // A 200 anywhere but in the status code is a refusal.
      {"HTTP/1.0 401 Authentication Required\r\nContent-Length: 200\r\n\r\n", false},
      {"HTTP/1.0 403 Forbidden\r\n\r\nMountpoint in use 200", false},
      {"HTTP/1.0 2000 OK\r\n\r\n", false},
      {"HTTP/1.0 1200 OK\r\n\r\n", false},
      {"HTTP/1.0 500 Internal\r\n\r\n200 OK", false},
      {"200 OK\r\n\r\n", false},
      {"XTTP/1.0 200 OK\r\n\r\n", false},
      {"HTTP/1.0  200 OK\r\n\r\n", false},
      {"\r\nHTTP/1.0 200 OK\r\n\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_accepted_reply(c.reply), c.accepted) << c.reply;
}

TEST(SourceProtocol, ReplyTextReplacesInvalidUtf8) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // Each bad byte, or a truncated sequence as a whole, becomes one replacement mark. Overlong,
  // surrogate and out-of-range forms get one mark per byte. Literals are split where the next
  // character is a hex digit, so it is not swallowed into the \x escape.
  const Case cases[] = {
      {"HTTP/1.0 401\r\n\r\nok", "HTTP/1.0 401\r\n\r\nok"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},  // cut short at the end
      {"\xe2\x80"
       "x",
       "\xef\xbf\xbd"
       "x"},                                                     // one mark for the whole stub
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.text);
}

}  // namespace
}  // namespace brivex_core::stream
