/*
 * Tests the asset table and the request resolution in front of it. The fixture builds AssetRecords
 * from a fixed sorted key list, each holding the Brotli-compressed text "content of " plus its key
 * and the uncompressed length, so any served body shows which key answered. resolve_asset is
 * checked for path normalising, percent decoding, its fallback chain ending at /index.html, and
 * the content type chosen from the found key; percent_decode_utf8 is checked alone; and
 * EmbeddedAssetTable's find and bytes are checked for exact lookup, inflating once, and refusing
 * corrupt or wrongly sized streams.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_request.hpp"
#include "embedded_asset_table.hpp"

namespace brivex_studio_lib::shell {
namespace {

std::string brotli(const std::string& text) {
  // Brotli's worst-case size plus 16 spare bytes; the encoder overwrites size with the real
  // compressed length, and resize trims the buffer to it.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table shaped like the interface's, with a folder page and a plain page for the two
// middle fallbacks. The file contents name their own keys.
class AssetTableTest : public ::testing::Test {
 protected:
  // Each record pairs a key with its compressed bytes and its uncompressed size, which the table
  // compares after inflating (see the corrupt-stream test).
  AssetTableTest() {
    for (const auto& key : keys_) {
      contents_.push_back("content of " + key);
      compressed_.push_back(brotli(contents_.back()));
    }
    for (std::size_t i = 0; i < contents_.size(); ++i) {
      records_.push_back({keys_[i], compressed_[i], contents_[i].size()});
    }
  }

  // Sorted, as the generator writes them.
  std::vector<std::string> keys_{"/a b.txt", "/about.html", "/assets/app-1.css",
                                 "/assets/app-1.js", "/assets/font-1.woff",
                                 "/assets/font-1.woff2", "/docs/index.html", "/index.html",
                                 "/\xC3\xA9t\xC3\xA9.js"};
  std::vector<std::string> contents_;
  std::vector<std::string> compressed_;
  std::vector<AssetRecord> records_;
};

// Traces the chain: strip a trailing slash, percent-decode, ensure one leading slash, then try the
// key, key plus ".html", key plus "/index.html", and lastly the page. For example "/docs/" becomes
// "/docs"; neither it nor "/docs.html" exists, so "/docs/index.html" answers.
TEST_F(AssetTableTest, PathsResolveThroughTheFallbacksToTheRightEntry) {
  const EmbeddedAssetTable table(records_);
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/nothing/here", "/index.html"},          // last fallback: the page
      {"/about", "/about.html"},                 // key + ".html"
      {"/docs", "/docs/index.html"},             // key + "/index.html"
      {"/docs/", "/docs/index.html"},            // trailing slash removed first
      {"/assets/app-1.css", "/assets/app-1.css"},
      {"/%61ssets/%61pp-1.js", "/assets/app-1.js"},  // percent-encoded letters
      {"/a%20b.txt", "/a b.txt"},
      {"/%C3%A9t%C3%A9.js", "/\xC3\xA9t\xC3\xA9.js"},  // UTF-8 decoded
      {"assets/app-1.js", "/assets/app-1.js"},   // no leading slash: one is added
      {"//assets/app-1.js", "/index.html"},      // only one leading slash is removed
      {"/assets/app-1.css/", "/assets/app-1.css"},
      {"/ABOUT.html", "/index.html"},            // exact, case-sensitive match
  };
  for (const auto& c : cases) {
    const auto served = resolve_asset(table, c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    // The body must be that key's own content, so the bytes and the reported key come from the
    // same entry.
    EXPECT_EQ(served->bytes, std::string("content of ") + c.key) << c.path;
  }
}

// The type follows the key that answered, not the path asked for: "/about" is HTML because
// "/about.html" answered, and "/missing.css" gets the page's type. ".txt" has no entry and gets
// the generic binary type.
TEST_F(AssetTableTest, ContentTypeFollowsTheFoundKeysExtension) {
  const EmbeddedAssetTable table(records_);
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/", "text/html"},
      {"/about", "text/html"},
      {"/assets/app-1.css", "text/css"},
      {"/assets/app-1.js", "text/javascript"},
      {"/assets/font-1.woff2", "font/woff2"},
      {"/assets/font-1.woff", "font/woff"},
      {"/a b.txt", "application/octet-stream"},
      {"/missing.css", "text/html"},  // the page answers, so the page's type
  };
  for (const auto& c : cases) {
    const auto served = resolve_asset(table, c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
}

// Decoded bytes must form valid UTF-8; the overlong and surrogate cases give one replacement
// sequence per byte (three each), the truncated "%C3" one. Malformed escapes stay as written,
// while "%2F" still turns into a slash.
TEST(PercentDecode, DecodesUtf8AndReplacesInvalidSequences) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%41%62", "Ab"},
      {"%c3%a9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},               // not UTF-8
      {"%C3", "\xEF\xBF\xBD"},               // truncated sequence
      {"%E0%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"%2", "%2"},                          // incomplete escape stays as written
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%2F", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_utf8(c.in), c.out) << c.in;
}

TEST_F(AssetTableTest, EachEntryIsDecompressedOnceAndKept) {
  const EmbeddedAssetTable table(records_);
  const auto index = table.find("/assets/app-1.js");
  ASSERT_TRUE(index.has_value());
  const auto first = table.bytes(*index);
  const auto second = table.bytes(*index);
  ASSERT_TRUE(first && second);
  // Equal data pointers show the second call returns the inflated bytes the table kept, not a new
  // copy.
  EXPECT_EQ(first->data(), second->data());  // the same kept bytes, not a second inflate
}

TEST_F(AssetTableTest, LookupIsExact) {
  const EmbeddedAssetTable table(records_);
  EXPECT_TRUE(table.find("/index.html").has_value());
  // A missing slash, a shorter name, a trailing space, the bare root, an empty key and other
  // letter case all miss, because find does no normalising; that is resolve_asset's job.
  for (const char* key : {"index.html", "/index.htm", "/index.html ", "/", "", "/INDEX.HTML"}) {
    EXPECT_FALSE(table.find(key).has_value()) << key;
  }
}

// The first record is not Brotli; the second inflates to 13 bytes against a recorded 99. Both
// bytes calls fail, and resolving "/" fails too because it reaches the broken page rather than
// falling back further.
TEST(EmbeddedAssetTableFaults, ACorruptStreamIsAnErrorNotGarbage) {
  const std::string good = brotli("<html></html>");
  const AssetRecord records[] = {
      {"/index.html", "not brotli at all", 13},
      {"/short.html", good, 99},  // decompresses, but not to its recorded size
  };
  const EmbeddedAssetTable table(records);
  EXPECT_FALSE(table.bytes(0).has_value());
  EXPECT_FALSE(table.bytes(1).has_value());
  EXPECT_FALSE(resolve_asset(table, "/").has_value());
}

}  // namespace
}  // namespace brivex_studio_lib::shell
