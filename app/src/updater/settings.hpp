#pragma once

#include <string>
#include <vector>

#include "updater_build_settings.hpp"

namespace brivex_studio_lib::updater {

// The updater's part of the application manifest. Both values are fixed when the executable is
// built (CMake cache variables BRIVEX_UPDATE_ENDPOINT and BRIVEX_UPDATE_PUBKEY); nothing at run
// time changes them.
struct UpdaterSettings {
  // Exactly one https URL of the release manifest; no placeholders.
  std::vector<std::string> endpoints{build::kUpdateEndpoint};
  // Standard base64 (152 characters) of the two-line minisign public-key file.
  std::string pubkey{build::kUpdatePubkey};
};

}  // namespace brivex_studio_lib::updater
