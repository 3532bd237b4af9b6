// Checks the interface build that is compiled into this executable.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "asset_request.hpp"
#include "embedded_asset_table.hpp"

namespace brivex_studio_lib::shell {
namespace {

constexpr std::size_t kInlineLimit = 4096;

std::string entry_text(const EmbeddedAssetTable& table, std::string_view key) {
  const auto index = table.find(key);
  if (!index) return {};
  const auto bytes = table.bytes(*index);
  return bytes ? std::string(*bytes) : std::string();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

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
  const std::regex body(R"(<body>\s*<div id="root"></div>\s*</body>)");
  EXPECT_TRUE(std::regex_search(page, body)) << page;
}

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
  const std::regex url(R"re(url\(([^)]*)\))re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), url), end; it != end; ++it) {
    const std::string target = (*it)[1];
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
  const std::regex face(R"(@font-face\s*\{([^}]*)\})");
  const std::regex family(R"re(font-family:\s*["']?([^;"']+)["']?)re");
  const std::regex weight(R"(font-weight:\s*(\d+))");
  const std::regex style(R"(font-style:\s*(\w+))");
  const std::regex display(R"(font-display:\s*(\w+))");
  std::size_t faces = 0;
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), face), end; it != end; ++it) {
    const std::string body = (*it)[1];
    std::smatch f, w, s, d;
    ASSERT_TRUE(std::regex_search(body, f, family) && std::regex_search(body, w, weight) &&
                std::regex_search(body, s, style) && std::regex_search(body, d, display))
        << body;
    EXPECT_EQ(s[1], "normal");
    EXPECT_EQ(d[1], "swap");
    (f[1] == "Geist Mono" ? mono : geist).insert(w[1]);
    EXPECT_TRUE(f[1] == "Geist" || f[1] == "Geist Mono") << f[1];
    ++faces;
  }
  EXPECT_GT(faces, 0u);
  EXPECT_EQ(geist, (std::set<std::string>{"300", "400", "500", "600", "700", "900"}));
  EXPECT_EQ(mono, (std::set<std::string>{"400", "500"}));
}

}  // namespace
}  // namespace brivex_studio_lib::shell
