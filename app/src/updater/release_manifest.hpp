#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivex_studio_lib::updater {

struct ReleasePackage {
  std::string url;
  std::string signature;
};

// The update host's release manifest: version, notes, pub_date, and either one top-level package
// or packages keyed by platform ("linux-x86_64-appimage", ...).
struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<ReleasePackage> package;
  std::map<std::string, ReleasePackage> platforms;

  static std::expected<ReleaseManifest, std::string> parse(std::string_view json_text);

  // The first of `keys` the manifest has a package for; the top-level package serves every
  // platform. The error names the keys tried.
  std::expected<std::pair<std::string, ReleasePackage>, std::string> select(const std::vector<std::string>& keys) const;
};

}  // namespace brivex_studio_lib::updater
