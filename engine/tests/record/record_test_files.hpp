/*
 * Gives each test a temp folder that lives as long as the test, and reads the files written there
 * back for checks. read_bytes loads a whole file, and u32_at and u16_at decode its little-endian
 * fields. samples_of and expect_consistent_sizes build on u32_at, taking a 68-byte header with the
 * data size at offset 64.
 */
#pragma once

// Small helpers the record tests share: private temp folders and reading files back byte by byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivex_core::record::testing {

// A fresh folder under the system temp dir, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "brivex-record-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the writable buffer and creates the folder; failure
    // throws, so no test runs without one.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies would both remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // Little-endian: bytes 01 02 00 00 give 513. at() throws if fewer than four bytes remain.
  return static_cast<std::uint32_t>(bytes.at(offset)) |
         (static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8) |
         (static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16) |
         (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

inline std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// The samples after the 68-byte header.
inline std::vector<float> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> samples;
  // A tail shorter than four bytes is skipped: 75 bytes give one sample.
  for (std::size_t at = 68; at + 4 <= bytes.size(); at += 4) {
    const std::uint32_t bits = u32_at(bytes, at);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    samples.push_back(value);
  }
  return samples;
}

// A finalised file's sizes agree with its length: 60 + data at offset 4, data at 64.
inline void expect_consistent_sizes(const std::string& path) {
  const auto bytes = read_bytes(path);
  // ASSERT returns early, so a short file never reaches the reads below.
  ASSERT_GE(bytes.size(), 68U) << path;
  const std::uint32_t data = u32_at(bytes, 64);
  // For example, 40 samples give data 160, a 228-byte file and 220 at offset 4.
  EXPECT_EQ(bytes.size(), 68U + data) << path;
  EXPECT_EQ(u32_at(bytes, 4), 60U + data) << path;
}

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted for a stable comparison.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brivex_core::record::testing
