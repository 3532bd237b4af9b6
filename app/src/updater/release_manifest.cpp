/*
 * Turns the JSON text of a release manifest into a ReleaseManifest and then picks one package from
 * it. parse reads the root object without exceptions. It requires a version string, takes optional
 * notes and pub_date, and collects packages from a `platforms` object, a top-level url/signature
 * pair, or both. It stops at the first bad field with a text naming that field. select then tries
 * the caller's keys in order against `platforms` and falls back to the top-level package.
 */
#include "updater/release_manifest.hpp"

#include <nlohmann/json.hpp>

namespace brivex_studio_lib::updater {
namespace {

using nlohmann::json;

// A missing key and JSON null both count as absent. `where` is appended to the text to name the
// entry, e.g. ` for "linux-x86_64"`.
std::expected<std::string, std::string> required_text(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::unexpected("the release manifest has no `" + std::string(key) + "`" + where);
  }
  if (!it->is_string()) {
    return std::unexpected("the release manifest's `" + std::string(key) + "`" + where + " is not a string");
  }
  return it->get<std::string>();
}

// Absent or null gives an empty optional rather than an error; only a present non-string value
// fails.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return std::unexpected("the release manifest's `" + std::string(key) + "` is not a string");
  }
  return it->get<std::string>();
}

// url is checked before signature, so an entry lacking both reports only the missing url.
std::expected<ReleasePackage, std::string> package_of(const json& object, const std::string& where) {
  if (!object.is_object()) {
    return std::unexpected("the release manifest's entry" + where + " is not an object");
  }
  auto url = required_text(object, "url", where);
  if (!url) {
    return std::unexpected(url.error());
  }
  auto signature = required_text(object, "signature", where);
  if (!signature) {
    return std::unexpected(signature.error());
  }
  return ReleasePackage{std::move(*url), std::move(*signature)};
}

}  // namespace

std::expected<ReleaseManifest, std::string> ReleaseManifest::parse(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  json root = json::parse(json_text, nullptr, false);
  if (root.is_discarded()) {
    return std::unexpected("the release manifest is not valid JSON");
  }
  if (!root.is_object()) {
    return std::unexpected("the release manifest is not a JSON object");
  }
  ReleaseManifest manifest;
  auto version = required_text(root, "version", "");
  if (!version) {
    return std::unexpected(version.error());
  }
  manifest.version = std::move(*version);
  auto notes = optional_text(root, "notes");
  if (!notes) {
    return std::unexpected(notes.error());
  }
  manifest.notes = std::move(*notes);
  auto pub_date = optional_text(root, "pub_date");
  if (!pub_date) {
    return std::unexpected(pub_date.error());
  }
  manifest.pub_date = std::move(*pub_date);

  // A null `platforms` is treated like a missing one.
  if (auto platforms = root.find("platforms"); platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return std::unexpected("the release manifest's `platforms` is not an object");
    }
    // The first bad entry fails the whole manifest, even if other platforms are well formed.
    for (const auto& [key, value] : platforms->items()) {
      auto package = package_of(value, " for \"" + key + "\"");
      if (!package) {
        return std::unexpected(package.error());
      }
      manifest.platforms.emplace(key, std::move(*package));
    }
  }
  // Either key alone selects the top-level form, so a root with only `signature` fails on the
  // missing url instead of being ignored.
  if (root.contains("url") || root.contains("signature")) {
    auto package = package_of(root, "");
    if (!package) {
      return std::unexpected(package.error());
    }
    manifest.package = std::move(*package);
  }
  // A manifest may carry both forms; select prefers a matching platform entry over the top-level
  // package.
  if (!manifest.package && manifest.platforms.empty()) {
    return std::unexpected("the release manifest names no package: it has neither `url` nor `platforms`");
  }
  return manifest;
}

std::expected<std::pair<std::string, ReleasePackage>, std::string> ReleaseManifest::select(
    const std::vector<std::string>& keys) const {
  // The order of `keys` is the order of preference: the first key present wins, even if later keys
  // also match.
  for (const auto& key : keys) {
    if (auto it = platforms.find(key); it != platforms.end()) {
      return std::pair{key, it->second};
    }
  }
  if (package) {
    // The empty key is what UpdateInfo::target uses to mark the top-level package.
    return std::pair{std::string(), *package};
  }
  std::string tried;
  // With keys {"a","b"} the text is `"a", "b"`; with no keys at all it reads "(tried )".
  for (const auto& key : keys) {
    tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
  }
  return std::unexpected("the release manifest has no package for this platform (tried " + tried + ")");
}

}  // namespace brivex_studio_lib::updater
