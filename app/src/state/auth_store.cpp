/*
 * Reads and writes the stored sign-in record. The token is kept in the desktop secret service when
 * possible, and in the JSON file otherwise. Two record rules differ only in whether the token is
 * required: a command argument must carry it, while the file may leave it out. save_auth tries the
 * service first and writes the token into the file only when that fails. load_auth falls back to
 * the service when the file lacks a token. The file's name and kTokenField key both places.
 */
#include "state/auth_store.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "state/private_file.hpp"
#include "state/secret_store.hpp"

namespace brivex::state::session {

namespace {

using json::Context;
using json::FieldRule;
using json::Node;
using json::RecordRule;

// Position of "token" in both field tables; decode_record's returned set marks present fields by
// this position, so the tables' order must keep it first.
constexpr std::size_t kTokenIndex = 0;
constexpr std::string_view kShortArray = "struct AuthData with 3 elements";

json::Result<void> read_token(AuthData& a, const Node& n, const Context& x) {
  return json::assign(a.token, json::read_string(n, x));
}
json::Result<void> read_expires_at(AuthData& a, const Node& n, const Context& x) {
  return json::assign(a.expires_at, json::read_optional_string(n, x));
}
json::Result<void> read_station_slug(AuthData& a, const Node& n, const Context& x) {
  return json::assign(a.station_slug, json::read_string(n, x));
}

// Each entry gives the name, whether it is required and its reader.
constexpr FieldRule<AuthData> kArgumentFields[] = {
    {"token", true, read_token},
    {"expires_at", false, read_expires_at},
    {"station_slug", true, read_station_slug},
};
constexpr RecordRule<AuthData> kArgumentRule{"AuthData", kArgumentFields, 3, kShortArray};

// In the file the token may be missing: then it lives in the secret service.
constexpr FieldRule<AuthData> kFileFields[] = {
    {"token", false, read_token},
    {"expires_at", false, read_expires_at},
    {"station_slug", true, read_station_slug},
};
constexpr RecordRule<AuthData> kFileRule{"AuthData", kFileFields, 3, kShortArray};

}  // namespace

// The decoder's error passes through unwrapped, unlike load_auth, which prefixes its messages.
json::Result<AuthData> decode_auth_data(const Node& node, const Context& context) {
  AuthData auth;
  auto seen = json::decode_record(node, context, kArgumentRule, auth);
  if (!seen) return std::unexpected(std::move(seen.error()));
  return auth;
}

// ordered_json keeps the order token, expires_at, station_slug; an absent expiry is written as
// null rather than left out.
nlohmann::ordered_json auth_data_json(const AuthData& auth, bool with_token) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (with_token) out["token"] = auth.token;
  out["expires_at"] = auth.expires_at ? nlohmann::ordered_json(*auth.expires_at)
                                      : nlohmann::ordered_json(nullptr);
  out["station_slug"] = auth.station_slug;
  return out;
}

Result<std::optional<AuthData>> load_auth(Profile profile) {
  auto path = auth_path(profile);
  if (!path) return std::unexpected(std::move(path.error()));
  auto text = read_text_if_present(*path);
  if (!text) return std::unexpected("Failed to read auth: " + text.error());
  // No file means no sign-in, not an error.
  if (!*text) return std::optional<AuthData>();
  const std::string_view source = **text;
  auto node = json::parse_node(source, json::Origin::file);
  if (!node) return std::unexpected("Failed to parse auth: " + node.error());
  AuthData auth;
  auto seen = json::decode_record(*node, Context::file(source), kFileRule, auth);
  if (!seen) return std::unexpected("Failed to parse auth: " + seen.error());
  // When the file lacks a token, the record is only usable with the service's copy; if the service
  // has none, the whole record counts as absent even though station_slug was read.
  if (!seen->test(kTokenIndex)) {
    auto token = lookup_secret(path->filename().native(), kTokenField);
    if (!token) return std::optional<AuthData>();
    auth.token = std::move(*token);
  }
  return std::optional<AuthData>(std::move(auth));
}

Result<void> save_auth(const AuthData& auth, Profile profile) {
  auto path = auth_path(profile);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string file = path->filename().native();
  // An empty token never goes to the service. Whenever the service does not take the token, any
  // older service entry is removed and the file carries it instead: an empty token gives "token":
  // "" in the file and no service entry.
  const bool in_service = !auth.token.empty() && store_secret(file, kTokenField, auth.token);
  if (!in_service) clear_secret(file, kTokenField);
  auto text = json::write_pretty(auth_data_json(auth, !in_service));
  if (!text) return std::unexpected("Failed to serialize auth: " + text.error());
  // write_private replaces the file only after the new content is fully written.
  return write_private(*path, *text);
}

Result<void> clear_auth(Profile profile) {
  auto path = auth_path(profile);
  if (!path) return std::unexpected(std::move(path.error()));
  // The service entry is cleared first; a failure there is not reported, only a file that cannot
  // be removed.
  clear_secret(path->filename().native(), kTokenField);
  if (auto removed = remove_if_present(*path); !removed) {
    return std::unexpected("Failed to clear auth: " + removed.error());
  }
  return {};
}

}  // namespace brivex::state::session
