/*
 * Parses MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] text and orders versions by semantic-version
 * precedence. parse first removes build metadata at the first '+', then prerelease identifiers at
 * the first '-' of what remains. It then requires exactly three numeric core parts, using helpers
 * that check characters and leading zeros. The comparison goes by the core numbers, then by
 * whether a prerelease is present, then by the identifiers one at a time.
 */
#include "updater/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace brivex_studio_lib::updater {
namespace {

// Empty text fails, so an empty piece such as the middle of "1..2" is rejected.
bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only ASCII letters, digits and '-' pass. Empty fails, so "1.0.0-" and "1.0.0+a..b" are rejected.
bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Numbers carry no leading zero, so "01" is not a version part.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return false;
  }
  // from_chars reports out-of-range above 2^64-1 (e.g. "18446744073709551616"), so such a part
  // fails instead of wrapping.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

// Always yields at least one part: "a.b." gives "a", "b", "" and empty text gives one empty part,
// so callers' checks see every empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = is_digits(a);
  bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Same-length digit runs compare as text; a longer run (no leading zeros) is larger.
    if (a.size() != b.size()) {
      return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
  }
  // When exactly one side is numeric, that side ranks lower: "1" < "alpha".
  if (a_numeric != b_numeric) {
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // The comparison is bytewise ASCII, so uppercase sorts first: "Beta" < "alpha".
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid semantic version \"" + std::string(text) + "\""); };
  SemanticVersion version;
  std::string_view rest = text;
  // '+' is found first so that a hyphen inside build metadata, as in "1.0.0+build-7", is not taken
  // as the start of a prerelease.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = rest.substr(plus + 1);
    for (auto part : split(build, '.')) {
      if (!is_identifier(part)) {
        return invalid();
      }
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first '-' splits; "1.0.0-rc-1" gives the single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0')) {
        return invalid();
      }
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
      !parse_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  // `build` never takes part, so "1.0.0+a" equals "1.0.0+b".
  if (auto order = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); order != 0) {
    return order;
  }
  // A release ranks above any of its pre-releases.
  if (prerelease.empty() || other.prerelease.empty()) {
    // The comparison is false <=> true. For example, "1.0.0-rc.1" vs "1.0.0" gives less, and two
    // releases give equal.
    return prerelease.empty() <=> other.prerelease.empty();
  }
  for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
    if (auto order = compare_identifier(prerelease[i], other.prerelease[i]); order != 0) {
      return order;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return prerelease.size() <=> other.prerelease.size();
}

}  // namespace brivex_studio_lib::updater
