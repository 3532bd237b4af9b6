#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "embedded_asset_table.hpp"

namespace brivex_studio_lib::shell {

// The private scheme's name and its page origin, "brivex://localhost".
inline constexpr std::string_view kPrivateScheme = "brivex";
inline constexpr std::string_view kPrivateOrigin = "brivex://localhost";

// Registers the private scheme on `context`, secure and CORS-enabled, served from `assets`, which
// must outlive the context.
void register_private_scheme(WebKitWebContext* context, const EmbeddedAssetTable& assets);

// Whether `uri` lies under the private origin.
bool in_private_scheme(std::string_view uri);

}  // namespace brivex_studio_lib::shell
