#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "json/decode.hpp"
#include "state/config_dir.hpp"

namespace brivex::state::session {

struct AuthData {
  std::string token;  // a stored secret: field "token" of the sign-in file
  std::optional<std::string> expires_at;
  std::string station_slug;

  bool operator==(const AuthData&) const = default;
};

// The command argument's reading rules: an object with `token` and `station_slug` required
// (token tested first) and `expires_at` a string or null, or an array of exactly the three.
json::Result<AuthData> decode_auth_data(const json::Node& node, const json::Context& context);

// {token, expires_at, station_slug}; token left out when `with_token` is false.
nlohmann::ordered_json auth_data_json(const AuthData& auth, bool with_token = true);

// Nothing when no sign-in is stored, or when the file holds no token and the secret service
// has none either (the operator then counts as signed out).
Result<std::optional<AuthData>> load_auth(Profile profile);
Result<void> save_auth(const AuthData& auth, Profile profile);
Result<void> clear_auth(Profile profile);

}  // namespace brivex::state::session
