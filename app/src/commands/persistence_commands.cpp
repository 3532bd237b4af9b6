/*
 * Routes each persistence command by name to the session store. A branch reads its arguments in a
 * fixed order, answers the first read error, then calls one store load, save or clear. Saves and
 * clears answer the JSON text null on success. Loads answer null when nothing is stored, or else
 * the stored value as compact JSON. Store failures pass through as the error text unchanged.
 */
#include "commands/persistence_commands.hpp"

#include "commands/json_text.hpp"
#include "json/writer.hpp"
#include "state/auth_store.hpp"
#include "state/session_config.hpp"
#include "state/station_cache.hpp"

namespace brivex_studio_lib::commands {

namespace {

namespace store = brivex::state::session;

constexpr const char* kNull = "null";

// A successful void store result becomes the text null, and a failed one passes on the store's own
// message.
Answer null_or_error(const store::Result<void>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string(kNull);
}

// A missing `profile` argument becomes an empty store::Profile, and a given one becomes its text.
store::Profile profile_of(const std::optional<std::string>& profile) {
  if (!profile) return std::nullopt;
  return std::string_view(*profile);
}

}  // namespace

Answer run_persistence_command(std::string_view name, ArgumentReader& read) {
  if (name == "load_session_cmd") {
    auto config = store::load_session();
    if (!config) return std::unexpected(std::move(config.error()));
    return brivex::json::write_compact(store::session_config_json(*config));
  }
  if (name == "save_session_cmd") {
    auto config = read.required<store::SessionConfig>("config", store::decode_session_config);
    if (!config) return std::unexpected(std::move(config.error()));
    return null_or_error(store::save_session(*config));
  }
  if (name == "save_station_cmd") {
    // `station` before `profile`: the first failing key is the answer.
    auto station = read.any("station");
    if (!station) return std::unexpected(std::move(station.error()));
    auto profile = read.optional_text("profile");
    if (!profile) return std::unexpected(std::move(profile.error()));
    return null_or_error(store::save_station(std::move(*station), profile_of(*profile)));
  }
  if (name == "save_auth_cmd") {
    auto auth = read.required<store::AuthData>("auth", store::decode_auth_data);
    if (!auth) return std::unexpected(std::move(auth.error()));
    auto profile = read.optional_text("profile");
    if (!profile) return std::unexpected(std::move(profile.error()));
    return null_or_error(store::save_auth(*auth, profile_of(*profile)));
  }
  // The remaining commands take only an optional `profile`, so it is read once here. A malformed
  // profile therefore fails before any store call is made.
  auto profile = read.optional_text("profile");
  if (!profile) return std::unexpected(std::move(profile.error()));
  if (name == "load_station_cmd") {
    auto station = store::load_station(profile_of(*profile));
    if (!station) return std::unexpected(std::move(station.error()));
    // A successful load that finds nothing stored answers null rather than an error.
    if (!*station) return std::string(kNull);
    return value_json(**station);
  }
  if (name == "clear_station_cmd") return null_or_error(store::clear_station(profile_of(*profile)));
  if (name == "load_auth_cmd") {
    auto auth = store::load_auth(profile_of(*profile));
    if (!auth) return std::unexpected(std::move(auth.error()));
    // As with the station, a missing sign-in record is the text null and not a failure.
    if (!*auth) return std::string(kNull);
    return brivex::json::write_compact(store::auth_data_json(**auth));
  }
  // The last branch clears the sign-in data for the profile read above.
  return null_or_error(store::clear_auth(profile_of(*profile)));
}

}  // namespace brivex_studio_lib::commands
