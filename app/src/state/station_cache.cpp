/*
 * Loads, saves and clears a station profile's JSON cache file, moving credentials.password between
 * the file and the secret service. The secret is keyed by the cache file's name and the
 * credentials-password field, so all three calls for one profile address the same entry. Save
 * drops the password from the JSON only after the service has stored it, and load puts it back
 * only when the credentials object has no password key.
 */
#include "state/station_cache.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "state/private_file.hpp"
#include "state/secret_store.hpp"

namespace brivex::state::session {

namespace {

// The credentials object of a station profile, when there is one.
nlohmann::json* credentials_of(nlohmann::json& station) {
  // Secret handling applies only when the station is an object whose credentials member is also an
  // object. A null station or a string credentials value gets nullptr.
  if (!station.is_object()) return nullptr;
  auto found = station.find("credentials");
  if (found == station.end() || !found->is_object()) return nullptr;
  return &*found;
}

}  // namespace

Result<std::optional<nlohmann::json>> load_station(Profile profile) {
  auto path = station_path(profile);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read_text_if_present(*path);
  if (!text) return std::unexpected("Failed to read station: " + text.error());
  // No file gives an empty optional, which stays distinct from a file holding JSON null.
  if (!*text) return std::optional<nlohmann::json>();
  auto station = json::parse(**text, json::Origin::file);
  if (!station) return std::unexpected("Failed to parse station: " + station.error());
  // Any password key blocks the merge, even one whose value is null or a number.
  if (nlohmann::json* credentials = credentials_of(*station);
      credentials != nullptr && !credentials->contains("password")) {
    if (auto password = lookup_secret(path->filename().native(), kCredentialsPasswordField)) {
      (*credentials)["password"] = std::move(*password);
    }
  }
  return std::optional<nlohmann::json>(std::move(*station));
}

// The station is taken by value, so erasing the password here changes only this copy.
Result<void> save_station(nlohmann::json station, Profile profile) {
  auto path = station_path(profile);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string file = path->filename().native();
  bool in_service = false;
  if (nlohmann::json* credentials = credentials_of(station)) {
    auto password = credentials->find("password");
    // A non-string password, such as a number, is neither stored nor erased. It stays in the file
    // with in_service false.
    if (password != credentials->end() && password->is_string()) {
      const auto& value = password->get_ref<const std::string&>();
      in_service = !value.empty() && store_secret(file, kCredentialsPasswordField, value);
      // The key is erased only after the store succeeded, so a failed store leaves the password in
      // the written file.
      if (in_service) credentials->erase(password);
    }
  }
  // Also when the profile has no password now: an older entry would be merged back on load.
  if (!in_service) clear_secret(file, kCredentialsPasswordField);
  auto text = json::write_pretty(station);
  if (!text) return std::unexpected("Failed to serialize station: " + text.error());
  return write_private(*path, *text);
}

Result<void> clear_station(Profile profile) {
  auto path = station_path(profile);
  if (!path) return std::unexpected(std::move(path.error()));
  // The secret is cleared first, so it goes even when removing the file then fails.
  clear_secret(path->filename().native(), kCredentialsPasswordField);
  if (auto removed = remove_if_present(*path); !removed) {
    return std::unexpected("Failed to clear station: " + removed.error());
  }
  return {};
}

}  // namespace brivex::state::session
