#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brivex_studio_lib::updater {

// MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], compared by semantic-version precedence (build metadata
// does not take part).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  std::string build;

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }
};

}  // namespace brivex_studio_lib::updater
