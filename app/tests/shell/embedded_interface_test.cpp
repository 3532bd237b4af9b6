// Checks the interface build that is compiled into this executable.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "asset_request.hpp"
#include "embedded_asset_table.hpp"

namespace brivex_studio_lib::shell {
namespace {

// Fonts under this many bytes are expected inline in the style sheet as data URLs, so every font
// kept as its own file must be at least this big.
constexpr std::size_t kInlineLimit = 4096;

// An empty string stands for a missing key or bytes that fail to inflate, so callers treat empty
// as absent.
std::string entry_text(const EmbeddedAssetTable& table, std::string_view key) {
  const auto index = table.find(key);
  if (!index) return {};
  const auto bytes = table.bytes(*index);
  return bytes ? std::string(*bytes) : std::string();
}

// The value of `name:` in a CSS declaration block, without quotes and surrounding spaces.
std::string property(const std::string& block, const std::string& name) {
  // The first "name:" wins. For " font-family: \"Geist Mono\"; font-weight: 500" the text runs to
  // the semicolon, the quotes go, and spaces are trimmed to give "Geist Mono"; tabs and newlines
  // are not trimmed.
  const auto at = block.find(name + ":");
  if (at == std::string::npos) return {};
  auto value = block.substr(at + name.size() + 1);
  value = value.substr(0, value.find(';'));
  std::string out;
  for (const char c : value) {
    if (c != '"' && c != '\'') out += c;
  }
  const auto first = out.find_first_not_of(' ');
  const auto last = out.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// The text between each `open` and the next `close` after it.
std::vector<std::string> between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> out;
  // Each search resumes one character past the last match, so overlapping openers each start a
  // piece; an opener with no close after it ends the scan.
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const auto start = at + open.size();
    const auto end = text.find(close, start);
    if (end == std::string::npos) break;
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Matches may overlap, so "aa" is counted twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each entry must inflate to its recorded size and start with a slash, and keys must rise
// strictly, which also rules out duplicates.
TEST(EmbeddedInterface, EveryEntryDecompressesToItsSize) {
  const auto& table = EmbeddedAssetTable::embedded();
  ASSERT_GT(table.size(), 3u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& record = table.record(i);
    const auto bytes = table.bytes(i);
    ASSERT_TRUE(bytes.has_value()) << record.key << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), record.size) << record.key;
    EXPECT_TRUE(record.key.starts_with("/")) << record.key;
    if (i > 0) {
      EXPECT_LT(table.record(i - 1).key, record.key) << "table must be sorted";
    }
  }
}

// Sorts keys by extension and flags anything that is not the one script, the one style sheet, the
// page or a font; the page must then load exactly those two by their keys, with no other script
// tag and no inline style.
TEST(EmbeddedInterface, ThePageNamesExactlyTheTablesScriptAndStyleSheet) {
  const auto& table = EmbeddedAssetTable::embedded();
  const std::string page = entry_text(table, "/index.html");
  ASSERT_FALSE(page.empty());

  std::set<std::string> scripts;
  std::set<std::string> sheets;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string key(table.record(i).key);
    if (key.ends_with(".js")) scripts.insert(key);
    else if (key.ends_with(".css")) sheets.insert(key);
    else if (key != "/index.html") {
      EXPECT_TRUE(key.ends_with(".woff2") || key.ends_with(".woff")) << "unexpected " << key;
    }
  }
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(sheets.size(), 1u);

  EXPECT_TRUE(page.starts_with("<!doctype html>")) << page;
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\""),
            std::string::npos);
  EXPECT_NE(page.find("<title>briVex</title>"), std::string::npos);
  EXPECT_NE(page.find("<script type=\"module\" crossorigin src=\"" + *scripts.begin() + "\">"
                      "</script>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<link rel=\"stylesheet\" crossorigin href=\"" + *sheets.begin() + "\">"),
            std::string::npos)
      << page;
  EXPECT_EQ(count(page, "<script"), 1u) << "no inline script";
  EXPECT_EQ(count(page, "<style"), 0u) << "no inline style";
  EXPECT_EQ(count(page, "style="), 0u) << "no inline style";
  const auto body = between(page, "<body>", "</body>");
  ASSERT_EQ(body.size(), 1u);
  std::string content;
  // Dropping spaces and newlines, including the one inside the div tag, gives the compact form
  // compared below, so the body's layout does not matter.
  for (const char c : body[0]) {
    if (c != ' ' && c != '\n') content += c;
  }
  EXPECT_EQ(content, "<divid=\"root\"></div>") << "the body holds only the empty root";
}

// Any separate font file must be at least kInlineLimit, and every url() in the sheet must be a
// base64 font data URL or a table key. The set of named files must equal the set of font files, so
// no file goes unreferenced and none is missing.
TEST(EmbeddedInterface, FontsAreFilesOrInlinedByTheirSize) {
  const auto& table = EmbeddedAssetTable::embedded();
  std::string sheet;
  std::set<std::string> fonts;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string key(table.record(i).key);
    if (key.ends_with(".css")) sheet = entry_text(table, key);
    if (key.ends_with(".woff2") || key.ends_with(".woff")) {
      fonts.insert(key);
      EXPECT_GE(table.record(i).size, kInlineLimit) << key << " should have been inlined";
    }
  }
  ASSERT_FALSE(sheet.empty());

  std::set<std::string> referenced;
  // Each target runs to the first ")", which holds for data URLs because base64 has no
  // parentheses; the target is compared with keys as written, quotes included.
  for (const auto& target : between(sheet, "url(", ")")) {
    if (target.starts_with("data:")) {
      EXPECT_TRUE(target.starts_with("data:font/woff2;base64,") ||
                  target.starts_with("data:font/woff;base64,"))
          << target.substr(0, 40);
      continue;
    }
    referenced.insert(target);
    EXPECT_TRUE(table.find(target).has_value()) << "style sheet names a missing file " << target;
  }
  EXPECT_EQ(referenced, fonts) << "every font file is named by the style sheet";
}

TEST(EmbeddedInterface, FontFacesCoverTheThemesWeightsOnly) {
  const auto& table = EmbeddedAssetTable::embedded();
  std::string sheet;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table.record(i).key.ends_with(".css")) sheet = entry_text(table, table.record(i).key);
  }
  std::set<std::string> geist;
  std::set<std::string> mono;
  std::size_t faces = 0;
  // Each face body ends at its first "}". Style must be normal and display swap, and the weights
  // gathered for each family must match exactly; a face with no font-weight adds "", which breaks
  // the equality.
  for (const auto& body : between(sheet, "@font-face", "}")) {
    const std::string family = property(body, "font-family");
    EXPECT_EQ(property(body, "font-style"), "normal") << body;
    EXPECT_EQ(property(body, "font-display"), "swap") << body;
    EXPECT_TRUE(family == "Geist" || family == "Geist Mono") << family;
    (family == "Geist Mono" ? mono : geist).insert(property(body, "font-weight"));
    ++faces;
  }
  EXPECT_GT(faces, 0u);
  EXPECT_EQ(geist, (std::set<std::string>{"300", "400", "500", "600", "700", "900"}));
  EXPECT_EQ(mono, (std::set<std::string>{"400", "500"}));
}

}  // namespace
}  // namespace brivex_studio_lib::shell
