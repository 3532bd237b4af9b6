// Build tool: compresses every file of the interface's build folder with brotli and writes a
// C++ source holding the table, sorted by key so the shell can binary-search it.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kQuality = BROTLI_MAX_QUALITY;
constexpr int kWindowBits = BROTLI_DEFAULT_WINDOW;
constexpr std::size_t kBytesPerLine = 48;

struct Asset {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
};

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& input, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Every byte as a three-digit octal escape: no escape can swallow the next character.
void write_literal(std::ostream& out, const std::string& bytes) {
  static constexpr char kDigits[] = "01234567";
  for (std::size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
    out << "    \"";
    const std::size_t end = std::min(bytes.size(), i + kBytesPerLine);
    for (std::size_t j = i; j < end; ++j) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      out << '\\' << kDigits[(b >> 6) & 7] << kDigits[(b >> 3) & 7] << kDigits[b & 7];
    }
    out << "\"\n";
  }
}

// Keys are plain file paths made by the interface build; quote them defensively all the same.
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: asset_table_generator <interface build folder> <output.cpp> [function]\n";
    return 2;
  }
  const std::string function = argc == 4 ? argv[3] : "embedded_asset_records";
  const std::filesystem::path root = argv[1];
  std::vector<Asset> assets;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    Asset asset;
    // Appended rather than `"/" + path`: GCC 12 at -O3 reports a false overlap (-Wrestrict) in
    // the inlined insert of that operator.
    asset.key = "/";
    asset.key += std::filesystem::relative(it->path(), root).generic_string();
    std::string bytes;
    if (!read_file(it->path(), bytes)) {
      std::cerr << "cannot read " << it->path() << "\n";
      return 1;
    }
    asset.size = bytes.size();
    if (!compress(bytes, asset.compressed)) {
      std::cerr << "cannot compress " << it->path() << "\n";
      return 1;
    }
    assets.push_back(std::move(asset));
  }
  if (error) {
    std::cerr << "cannot list " << root << ": " << error.message() << "\n";
    return 1;
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  if (assets.empty() || std::none_of(assets.begin(), assets.end(),
                                     [](const Asset& a) { return a.key == "/index.html"; })) {
    std::cerr << "no /index.html in " << root << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated from the interface build; do not edit.\n"
         "#include \"asset_record.hpp\"\n\n"
         "namespace brivex_studio_lib::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << "\n";
    out << "constexpr char kData" << i << "[] =\n";
    write_literal(out, assets[i].compressed);
    out << "    ;\n\n";
  }
  out << "constexpr AssetRecord kRecords[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << quote(assets[i].key) << ", {kData" << i << ", "
        << assets[i].compressed.size() << "}, " << assets[i].size << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "std::span<const AssetRecord> "
      << function << "() { return kRecords; }\n\n}  // namespace brivex_studio_lib::shell\n";

  // Rewrite only on change, so an unchanged interface does not recompile the table.
  const std::string text = out.str();
  std::string previous;
  if (read_file(argv[2], previous) && previous == text) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
