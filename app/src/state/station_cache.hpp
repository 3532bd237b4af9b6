#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "state/config_dir.hpp"

namespace brivex::state::session {

// The cached station profile of a sign-in profile, an opaque JSON value. Its
// credentials.password lives in the secret service whenever one is reachable and is merged
// back in on load. Nothing when no cache is stored (a stored null loads as null).
Result<std::optional<nlohmann::json>> load_station(Profile profile);
Result<void> save_station(nlohmann::json station, Profile profile);
Result<void> clear_station(Profile profile);

}  // namespace brivex::state::session
