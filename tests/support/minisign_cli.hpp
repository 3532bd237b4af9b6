#pragma once

// Keys and signatures made by the minisign program itself, so the updater is checked against
// what a release build's signing step produces.

#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "https_test_server.hpp"

namespace brivex_updater_test {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// The trusted comment the release script signs a package with: "briVex VERSION PLATFORM FILE".
inline std::string release_comment(const std::string& version, const std::string& platform,
                                   const std::filesystem::path& file) {
  return "briVex " + version + " " + platform + " " + file.filename().string();
}

class MinisignKeyPair {
 public:
  // A fresh password-less pair in `folder`.
  static std::expected<MinisignKeyPair, std::string> generate(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    MinisignKeyPair pair(folder / "key.pub", folder / "key.sec");
    auto status = brivex_test::run_program(
        {"minisign", "-G", "-W", "-p", pair.public_file_.string(), "-s", pair.secret_file_.string()});
    if (!status || *status != 0) {
      return std::unexpected("minisign -G failed" + (status ? std::string() : ": " + status.error()));
    }
    return pair;
  }

  // As the updater settings hold it: base64 of the whole public-key file.
  std::string settings_pubkey() const { return base64(read_bytes(public_file_)); }
  // The password-less secret key, for a signing step under test.
  const std::filesystem::path& secret_file() const { return secret_file_; }
  // The key id minisign prints in the public key's comment.
  std::string key_id() const {
    auto text = read_bytes(public_file_);
    auto line = text.substr(0, text.find('\n'));
    return line.substr(line.rfind(' ') + 1);
  }

  // The signature file's text for `file`; legacy signs the file itself ("Ed") instead of its hash.
  // The updater installs only what carries a `release_comment`.
  std::expected<std::string, std::string> sign(const std::filesystem::path& file, bool legacy = false,
                                               const std::string& trusted_comment = "briVex test release") const {
    auto signature_file = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_file_.string(), "-m", file.string(),
                                  "-x", signature_file, "-t", trusted_comment};
    if (legacy) {
      argv.push_back("-l");
    }
    auto status = brivex_test::run_program(argv);
    if (!status || *status != 0) {
      return std::unexpected("minisign -S failed" + (status ? std::string() : ": " + status.error()));
    }
    return read_bytes(signature_file);
  }

 private:
  MinisignKeyPair(std::filesystem::path public_file, std::filesystem::path secret_file)
      : public_file_(std::move(public_file)), secret_file_(std::move(secret_file)) {}
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

// A private temporary folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivex-updater-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brivex_updater_test
