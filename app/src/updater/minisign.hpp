#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brivex_studio_lib::updater {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  enum class Form {
    Legacy,     // "Ed": Ed25519 over the file itself
    Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512 hash
  };
  Form form = Form::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The key as the updater settings hold it: standard base64 of the two-line public-key file.
// The plain key line alone is accepted as well.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// A signature file's four lines, either as text or (as release manifests carry it) base64 of it.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Verifies the key id, the signature over the whole of the open file `fd` (read from offset 0)
// and the trusted comment's signature. Any failure is an error; nothing is trusted until all pass.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 int fd);

// Key ids as minisign prints them: upper-case hex without leading zeros.
std::string format_key_id(const MinisignKeyId& key_id);

}  // namespace brivex_studio_lib::updater
