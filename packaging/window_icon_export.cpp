// Writes the window icon's pixels (32 x 32 RGBA, rows top to bottom) to the file named by the
// first argument, so the bundle icons are drawn from the same design the window shows.
#include <cstdio>

#include "app_manifest.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.rgba\n", argv[0]);
    return 2;
  }
  const auto& pixels = brivex_studio_lib::shell::window_icon_rgba();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
