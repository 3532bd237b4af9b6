/*
 * Holds the application's fixed description: a 32 x 32 RGBA icon drawn at compile time, and a
 * builder that fills an AppManifest around a given asset table. The manifest keeps pointers to the
 * icon, the asset table and the permission list, and string views of literals, so the table passed
 * to build_app_manifest must outlive the manifest.
 */
#include "app_manifest.hpp"

namespace brivex_studio_lib::shell {

namespace {

constexpr int kSide = WindowIcon::kSide;
using IconPixels = std::array<std::uint8_t, kSide * kSide * 4>;

// A dark square with a lime bar and a blue bar, the theme's accent and stream colours, computed
// by the compiler so the icon is fixed in the executable.
constexpr IconPixels draw_icon() {
  IconPixels pixels{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t r = 0x12, g = 0x12, b = 0x12, a = 0xFF;
      // The one-pixel outer ring is tested first, so none of the three bars can paint over it.
      const bool border = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
      if (border) {
        r = g = b = 0x29;
      } else if (x >= 8 && x < 13 && y >= 6 && y < 26) {
        r = 0xC8, g = 0xFF, b = 0x65;
      } else if (x >= 16 && x < 21 && y >= 12 && y < 26) {
        r = 0x4D, g = 0x8D, b = 0xFA;
      } else if (x >= 24 && x < 27 && y >= 18 && y < 26) {
        r = 0xEC, g = 0xEC, b = 0xEC;
      }
      // Pixels are stored row by row with 4 bytes each; for x = 1, y = 2 the index is (2 * 32 + 1)
      // * 4 = 260.
      const int i = (y * kSide + x) * 4;
      pixels[i] = r;
      pixels[i + 1] = g;
      pixels[i + 2] = b;
      pixels[i + 3] = a;
    }
  }
  return pixels;
}

constexpr IconPixels kIcon = draw_icon();
// 32 * 32 pixels * 4 channels = 4096 bytes, matching the array size WindowIcon points to.
static_assert(kIcon.size() == 4096);

}  // namespace

const IconPixels& window_icon_rgba() { return kIcon; }

AppManifest build_app_manifest(const EmbeddedAssetTable& assets) {
  // The version is written three times: identity.version, package.version and
  // package.version_text. Nothing derives one from another, so all three must be changed together.
  return AppManifest{
      .identity = {.product_name = "briVex",
                   .executable_name = "briVex",
                   .version = "0.2.1",
                   .identifier = "com.brivex.studio"},
      .window = {.label = "main",
                 .url = "index.html",
                 .title = "briVex",
                 .width = 420,
                 .height = 525,
                 .resizable = false,
                 .decorations = true},
      .security = {.content_security_policy = false,
                   .asset_protocol = false,
                   .gtk_application_id = false},
      .icon = {.rgba = &kIcon},
      .package = {.name = "briVex",
                  .version = {0, 2, 1},
                  .version_text = "0.2.1",
                  .authors = "",
                  .description = "",
                  .package_name = "brivex-studio"},
      .assets = &assets,
      .permissions = &PermissionList::application(),
  };
}

}  // namespace brivex_studio_lib::shell
