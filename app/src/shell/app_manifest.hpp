#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "embedded_asset_table.hpp"
#include "permission_list.hpp"

namespace brivex_studio_lib::shell {

struct Identity {
  std::string_view product_name;
  std::string_view executable_name;
  std::string_view version;
  std::string_view identifier;
};

struct WindowSettings {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width;   // logical pixels
  int height;  // logical pixels
  bool resizable;
  bool decorations;
};

struct SecuritySettings {
  bool content_security_policy;  // off: no policy header on served pages
  bool asset_protocol;           // off: no route from the page to local files
  bool gtk_application_id;       // off: every start is its own process
};

// 32 x 32 RGBA, 8 bits per channel, rows top to bottom.
struct WindowIcon {
  static constexpr int kSide = 32;
  const std::array<std::uint8_t, kSide * kSide * 4>* rgba;
};

struct SemanticVersion {
  int major;
  int minor;
  int patch;
};

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::string_view version_text;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The fixed description of the application that the window shell needs before it opens
// anything. The updater's settings belong to the updater area.
struct AppManifest {
  Identity identity;
  WindowSettings window;
  SecuritySettings security;
  WindowIcon icon;
  PackageInfo package;
  const EmbeddedAssetTable* assets;
  const PermissionList* permissions;
};

// Builds the manifest around `assets`; it has no failure of its own.
AppManifest build_app_manifest(const EmbeddedAssetTable& assets);

// The icon's pixels, drawn when the executable is compiled.
const std::array<std::uint8_t, WindowIcon::kSide * WindowIcon::kSide * 4>& window_icon_rgba();

}  // namespace brivex_studio_lib::shell
