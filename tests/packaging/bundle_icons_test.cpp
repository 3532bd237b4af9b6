// The bundle icons as other programs read them: PNG through gdk-pixbuf, the ICO and ICNS
// containers through Debian's icoutils and icnsutils as well as by their headers.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_manifest.hpp"

namespace {

const std::filesystem::path kIcons = BRIVEX_BUNDLE_ICONS_DIR;
// The window icon's side. An image's width divided by it gives the enlargement factor, for example
// 256 / 32 = 8.
constexpr int kSide = 32;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, no padding
};

// A failure is recorded without stopping the test and returned as nothing, so each caller decides
// whether to ASSERT. Rows are copied through the row stride, which may include padding. Images
// without alpha get 255, so an opaque RGB file matches an opaque icon.
std::optional<Image> decode(const std::filesystem::path& file) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_new_from_file(file.c_str(), &error), &g_object_unref);
  if (!pixbuf) {
    ADD_FAILURE() << file << ": " << (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  Image image{gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()), {}};
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  return image;
}

// The window icon enlarged `factor` times, each pixel a factor x factor block.
Image window_icon_at(int factor) {
  const auto& icon = brivex_studio_lib::shell::window_icon_rgba();
  Image image{kSide * factor, kSide * factor, {}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int i = ((y / factor) * kSide + x / factor) * 4;
      image.rgba.insert(image.rgba.end(), icon.begin() + i, icon.begin() + i + 4);
    }
  }
  return image;
}

// Where two images differ first, or nothing when they are equal.
std::string difference(const Image& got, const Image& want) {
  if (got.width != want.width || got.height != want.height) {
    return std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  }
  for (std::size_t i = 0; i < want.rgba.size(); ++i) {
    if (got.rgba[i] != want.rgba[i]) {
      const auto pixel = i / 4;
      return "pixel (" + std::to_string(pixel % want.width) + ", " +
             std::to_string(pixel / want.width) + ") differs";
    }
  }
  return {};
}

// A missing file reads as empty, which the ICNS test's size check then rejects.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each byte goes through unsigned char before widening, so values from 0x80 up do not sign-extend
// into the high bits. The caller keeps at + 3 inside bytes.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Returns only the command's standard output, and nothing if the command cannot be started. The
// exit status is ignored, so callers merge stderr with 2>&1 to see errors in the text.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  return out;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivex-icons-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable pattern buffer.
    path_ = mkdtemp(pattern.data());
  }
  // Removes the folder together with everything extracted into it.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(BundleIcons, PngIconsAreTheWindowIconAtOneFourAndEightTimesItsSize) {
  const struct {
    const char* file;
    int factor;
  } cases[] = {{"32x32.png", 1}, {"128x128.png", 4}, {"128x128@2x.png", 8}};
  for (const auto& c : cases) {
    auto image = decode(kIcons / c.file);
    ASSERT_TRUE(image) << c.file;
    EXPECT_EQ(difference(*image, window_icon_at(c.factor)), "") << c.file;
  }
}

TEST(BundleIcons, IcoHoldsTheThreeSizesAsIcotoolReadsThem) {
  const auto listing = run("icotool -l '" + (kIcons / "icon.ico").string() + "' 2>&1");
  for (const char* size : {"--width=32 --height=32", "--width=128 --height=128",
                           "--width=256 --height=256"}) {
    EXPECT_NE(listing.find(size), std::string::npos) << size << " missing:\n" << listing;
  }
  TempFolder out;
  ASSERT_EQ(std::system(("icotool -x -o '" + out.path().string() + "' '" +
                         (kIcons / "icon.ico").string() + "'")
                            .c_str()),
            0);
  // Keyed by width, so the expected map requires exactly the three sizes, each decoding to the
  // icon enlarged width / kSide times.
  std::map<int, std::string> found;  // width -> extracted file
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    if (auto image = decode(entry.path())) {
      found[image->width] = difference(*image, window_icon_at(image->width / kSide));
    }
  }
  EXPECT_EQ(found, (std::map<int, std::string>{{32, ""}, {128, ""}, {256, ""}}));
}

TEST(BundleIcons, IcnsEntriesAreWholeAndDecodeToTheWindowIcon) {
  const auto bytes = read_file(kIcons / "icon.icns");
  ASSERT_GE(bytes.size(), 8u);
  ASSERT_EQ(bytes.substr(0, 4), "icns");
  ASSERT_EQ(big_endian(bytes, 4), bytes.size()) << "the header's length is not the file's";
  // Type -> side in pixels (ic13 is 128 points at twice the density).
  const std::map<std::string, int> expected{{"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic13", 256}};
  std::map<std::string, int> seen;
  TempFolder out;
  // Each entry is a 4-byte type and a 4-byte big-endian length that counts its own 8-byte header.
  // Requiring a length of at least 8 also guarantees that the walk advances.
  for (std::size_t at = 8; at < bytes.size();) {
    ASSERT_LE(at + 8, bytes.size()) << "an entry header runs past the end";
    const auto type = bytes.substr(at, 4);
    const auto length = big_endian(bytes, at + 4);
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(at + length, bytes.size()) << type << " runs past the end";
    const auto file = out.path() / (type + ".png");
    // The payload is written to a file so that gdk-pixbuf can read it, which requires each entry
    // to hold image data gdk-pixbuf decodes.
    std::ofstream(file, std::ios::binary) << bytes.substr(at + 8, length - 8);
    auto image = decode(file);
    ASSERT_TRUE(image) << type;
    seen[type] = image->width;
    EXPECT_EQ(difference(*image, window_icon_at(image->width / kSide)), "") << type;
    at += length;
  }
  // Comparing whole maps catches a missing type as well as an unexpected one.
  EXPECT_EQ(seen, expected);
  // And as libicns extracts its 256-pixel image.
  ASSERT_EQ(std::system(("icns2png -x -o '" + out.path().string() + "' '" +
                         (kIcons / "icon.icns").string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  auto extracted = decode(out.path() / "icon_256x256x32.png");
  ASSERT_TRUE(extracted);
  EXPECT_EQ(difference(*extracted, window_icon_at(8)), "");
}

}  // namespace
