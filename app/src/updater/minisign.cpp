/*
 * Reads minisign public keys and signatures from text and checks a package file against them with
 * libsodium's Ed25519 and BLAKE2b. Parsing first reduces the text to the plain file lines,
 * decoding base64 when the whole file is encoded. It then splits each base64 line into a two-byte
 * algorithm tag, an eight-byte key id and the key or signature bytes. verify_minisign reads the
 * open file from offset 0, either whole through a mapping or in 1 MiB chunks into a hash. Each
 * public entry point that needs libsodium first makes sure sodium_init succeeded.
 */
#include "updater/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "updater/os_error.hpp"

namespace brivex_studio_lib::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded key line: "Ed", the key id, then the 32-byte Ed25519 key.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
// Decoded signature line: the algorithm tag, the key id, then the 64-byte signature.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::size_t kHashChunk = 1 << 20;

bool ensure_sodium() {
  // A function-local static, so sodium_init runs once and its result is kept.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for three bytes per four characters plus slack, cut to the decoded length afterwards.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Text with anything left after the base64, such as a stray character, fails because end then
  // stops short of the text's end.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    // CR LF line ends lose the CR. A final newline adds no empty line, since the loop stops once
    // the text is empty.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (at == std::string_view::npos) {
      break;
    }
    text.remove_prefix(at + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Manifests carry the signature file base64-encoded; a plain file starts with its comment line.
std::optional<std::string> signature_file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrustedPrefix)) {
    return std::string(text);
  }
  auto decoded = decode_base64(text);
  if (!decoded) {
    return std::nullopt;
  }
  return std::string(decoded->begin(), decoded->end());
}

struct Unmap {
  std::size_t length;
  void operator()(void* address) const { munmap(address, length); }
};

std::expected<bool, std::string> verify_legacy(const MinisignPublicKey& key, const MinisignSignature& signature,
                                               int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return std::unexpected("cannot read the downloaded package: " + os_error_text(errno));
  }
  auto length = static_cast<std::size_t>(info.st_size);
  // An empty file is verified directly, since there is nothing to map.
  if (length == 0) {
    return crypto_sign_verify_detached(signature.signature.data(), nullptr, 0, key.key.data()) == 0;
  }
  // The whole file is mapped read-only, so the legacy form needs address space for all of it.
  void* address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) {
    return std::unexpected("cannot read the downloaded package: " + os_error_text(errno));
  }
  // Unmaps on every return; Unmap carries the length that munmap needs.
  std::unique_ptr<void, Unmap> mapping(address, Unmap{length});
  return crypto_sign_verify_detached(signature.signature.data(), static_cast<const unsigned char*>(address),
                                     length, key.key.data()) == 0;
}

std::expected<bool, std::string> verify_prehashed(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                  int fd) {
  crypto_generichash_state state;
  // A 64-byte output is BLAKE2b-512, which the prehashed form signs.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> chunk(kHashChunk);
  off_t offset = 0;
  while (true) {
    // pread at an explicit offset leaves the descriptor's own offset alone. The loop ends at the
    // first zero-byte read, at end of file.
    ssize_t got = pread(fd, chunk.data(), chunk.size(), offset);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected("cannot read the downloaded package: " + os_error_text(errno));
    }
    if (got == 0) {
      break;
    }
    crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(got));
    offset += got;
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) == 0;
}

}  // namespace

std::string format_key_id(const MinisignKeyId& key_id) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Stored little-endian; minisign prints the number.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0x0f];
  }
  // Without leading zeros, as in the public key's comment line.
  auto first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const std::string invalid = "the update public key is not a minisign public key";
  if (!ensure_sodium()) {
    return std::unexpected("the signature library could not be initialised");
  }
  text = trim(text);
  std::string key_line(text);
  // Text that decodes to something other than a 42-byte key line is taken as the encoded two-line
  // file, whose second line holds the key. The plain key line decodes to exactly 42 bytes and
  // skips this.
  if (auto file = decode_base64(text); file && file->size() != kKeyLineBytes) {
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
      return std::unexpected(invalid);
    }
    key_line = std::string(trim(lines[1]));
  }
  auto bytes = decode_base64(key_line);
  // Keys carry only the "Ed" tag, since both signature forms use the same Ed25519 key.
  if (!bytes || bytes->size() != kKeyLineBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(invalid);
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const std::string invalid = "the update signature is not a minisign signature";
  if (!ensure_sodium()) {
    return std::unexpected("the signature library could not be initialised");
  }
  auto file = signature_file_text(text);
  if (!file) {
    return std::unexpected(invalid);
  }
  auto lines = lines_of(*file);
  // Trailing empty lines are dropped, so a file ending in extra newlines still has four lines.
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  // The four lines, in order: untrusted comment, signature line, trusted comment, global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(invalid);
  }
  auto signature_bytes = decode_base64(trim(lines[1]));
  auto global_bytes = decode_base64(trim(lines[3]));
  if (!signature_bytes || signature_bytes->size() != kSignatureLineBytes || !global_bytes ||
      global_bytes->size() != 64) {
    return std::unexpected(invalid);
  }
  MinisignSignature signature;
  auto algorithm = std::string_view(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  if (algorithm == "Ed") {
    signature.form = MinisignSignature::Form::Legacy;
  } else if (algorithm == "ED") {
    signature.form = MinisignSignature::Form::Prehashed;
  } else {
    return std::unexpected("the update signature uses an unknown signature algorithm");
  }
  std::memcpy(signature.key_id.data(), signature_bytes->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), signature_bytes->data() + 10, signature.signature.size());
  // Everything after the prefix is kept unchanged, because these exact bytes are signed.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global_bytes->data(), signature.global_signature.size());
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 int fd) {
  if (!ensure_sodium()) {
    return std::unexpected("the signature library could not be initialised");
  }
  // Compared first, so a package signed with another key is reported with both ids instead of as a
  // bad signature.
  if (signature.key_id != key.key_id) {
    return std::unexpected("the update package was signed with key " + format_key_id(signature.key_id) +
                           ", not with the update key " + format_key_id(key.key_id));
  }
  auto verified = signature.form == MinisignSignature::Form::Legacy ? verify_legacy(key, signature, fd)
                                                                     : verify_prehashed(key, signature, fd);
  if (!verified) {
    return std::unexpected(verified.error());
  }
  if (!*verified) {
    return std::unexpected("the update package's signature does not verify");
  }
  // Signature bytes followed by the comment, so altering the comment makes this check fail.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the update signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace brivex_studio_lib::updater
