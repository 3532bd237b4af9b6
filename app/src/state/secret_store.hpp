#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivex::state::session {

// Secrets of the configuration files in the desktop's Secret Service: schema
// "com.brivex.studio", one entry per file name (attribute `file`) and field (attribute
// `field`). No call ever makes the service prompt: values are stored only into an existing,
// unlocked default collection, and an entry that only unlocking would reveal counts as absent.
// Each call waits at most about two seconds: a missing, locked or silent service counts as
// unreachable rather than holding up the command. Values never reach a log or an error text.

inline constexpr std::string_view kTokenField = "token";
inline constexpr std::string_view kIcecastPasswordField = "icecast.password";
inline constexpr std::string_view kCredentialsPasswordField = "credentials.password";

// True when the entry was created or replaced.
bool store_secret(std::string_view file, std::string_view field, std::string_view value);

// The stored value; nothing when there is no entry or no reachable service.
std::optional<std::string> lookup_secret(std::string_view file, std::string_view field);

// Removes the entry if there is one; failures are ignored.
void clear_secret(std::string_view file, std::string_view field);

}  // namespace brivex::state::session
