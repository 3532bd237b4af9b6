/*
 * Tests the updater's minisign support against key pairs and signatures produced through the
 * minisign command-line test helpers. The fixture generates two key pairs per test and parses ours
 * into key_. Its verify() parses the signature text, opens the package read-only and hands the
 * descriptor to verify_minisign. The tests cover key parsing from either text, key id formatting,
 * both signature forms as raw text or base64, each tampering case with its exact error text, and
 * rejection of malformed signature texts.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "minisign_cli.hpp"

namespace brivex_studio_lib::updater {
namespace {

using brivex_updater_test::base64;
using brivex_updater_test::MinisignKeyPair;
using brivex_updater_test::read_bytes;
using brivex_updater_test::TempFolder;
using brivex_updater_test::write_bytes;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets fresh key pairs in its own folder; theirs exists only to produce signatures
    // from a key the updater does not hold.
    auto ours = MinisignKeyPair::generate(folder_.path() / "ours");
    ASSERT_TRUE(ours) << ours.error();
    auto theirs = MinisignKeyPair::generate(folder_.path() / "theirs");
    ASSERT_TRUE(theirs) << theirs.error();
    ours_.emplace(*ours);
    theirs_.emplace(*theirs);
    // Only our key is parsed, from the single-line settings form, and every verify() call checks
    // against it.
    auto key = parse_minisign_public_key(ours_->settings_pubkey());
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
  }

  // Each call writes a new numbered file (package-1, package-2 and so on), so loops that sign
  // several packages never overwrite one still to be verified.
  std::filesystem::path package(std::string_view bytes) {
    auto path = folder_.path() / ("package-" + std::to_string(++count_));
    write_bytes(path, bytes);
    return path;
  }

  // A parse failure returns before the file is opened, so a malformed signature text never reaches
  // verify_minisign.
  std::expected<void, std::string> verify(const std::filesystem::path& file, std::string_view signature_text) {
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) {
      return std::unexpected(signature.error());
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto result = verify_minisign(key_, *signature, fd);
    ::close(fd);
    return result;
  }

  TempFolder folder_;
  std::optional<MinisignKeyPair> ours_;
  std::optional<MinisignKeyPair> theirs_;
  MinisignPublicKey key_;
  // Counter behind package names; it starts at zero, so the first package is package-1.
  int count_ = 0;
};

TEST_F(Minisign, PublicKeyFromSettingsOrKeyLineGivesTheSameKey) {
  // The settings form of the key is pinned at 152 characters, the same length the build's default
  // key is checked for.
  EXPECT_EQ(ours_->settings_pubkey().size(), 152u);
  EXPECT_EQ(format_key_id(key_.key_id), ours_->key_id());
  auto text = read_bytes(folder_.path() / "ours" / "key.pub");
  // key.pub holds a comment line and then the key line; dropping everything through the first
  // newline leaves the key line alone, which must decode to the same key and id.
  auto key_line = text.substr(text.find('\n') + 1);
  auto from_line = parse_minisign_public_key(key_line);
  ASSERT_TRUE(from_line) << from_line.error();
  EXPECT_EQ(from_line->key, key_.key);
  EXPECT_EQ(from_line->key_id, key_.key_id);
}

TEST(MinisignKeyId, PrintsLikeThePublicKeyComment) {
  // Key ids print as the eight bytes read from last to first, in uppercase hex with leading zeros
  // dropped: the second id starts its reversed order with byte 0x0e, printed as E, and an empty id
  // prints 0.
  EXPECT_EQ(format_key_id({0x80, 0x9a, 0x8e, 0xaa, 0x33, 0x81, 0x21, 0x32}), "32218133AA8E9A80");
  EXPECT_EQ(format_key_id({0xa0, 0x29, 0x90, 0x18, 0x56, 0xe3, 0xa6, 0x0e}), "EA6E356189029A0");
  EXPECT_EQ(format_key_id({}), "0");
}

TEST_F(Minisign, RejectsTextsThatAreNotPublicKeys) {
  auto text = read_bytes(folder_.path() / "ours" / "key.pub");
  auto key_line = text.substr(text.find('\n') + 1);
  // Each text fails for a different reason: empty, not base64, a comment with no key line, a
  // truncated key line, an extra trailing line, and a comment lacking the untrusted prefix. All
  // give one error text.
  for (const std::string& bad : {std::string(), std::string("not base64!"), base64("untrusted comment: x\n"),
                                 key_line.substr(0, 40), base64("untrusted comment: x\n" + key_line + "extra\n"),
                                 base64("comment: x\n" + key_line)}) {
    auto key = parse_minisign_public_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error(), "the update public key is not a minisign public key");
  }
}

TEST_F(Minisign, AcceptsBothSignatureFormsAsTextOrBase64) {
  // The empty package is included so that signing and verifying zero bytes is covered in both
  // forms.
  for (std::string_view bytes : {std::string_view("a release package\n"), std::string_view()}) {
    for (bool legacy : {false, true}) {
      auto file = package(bytes);
      // legacy chooses which of the two signature forms is produced, and the parsed form must
      // match it.
      auto signature = ours_->sign(file, legacy);
      ASSERT_TRUE(signature) << signature.error();
      auto parsed = parse_minisign_signature(*signature);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->form, legacy ? MinisignSignature::Form::Legacy : MinisignSignature::Form::Prehashed);
      EXPECT_EQ(parsed->trusted_comment, "briVex test release");
      EXPECT_TRUE(verify(file, *signature)) << "legacy=" << legacy << " size=" << bytes.size();
      // The same signature base64-encoded, as a manifest carries it, must verify too.
      auto encoded = verify(file, base64(*signature));
      EXPECT_TRUE(encoded) << encoded.error();
    }
  }
}

TEST_F(Minisign, EveryTamperingFails) {
  auto file = package("the genuine package");
  // Differs from the signed file only in its last byte.
  auto other_file = package("the genuine packagf");
  auto good = ours_->sign(file);
  ASSERT_TRUE(good) << good.error();
  auto legacy = ours_->sign(file, true);
  ASSERT_TRUE(legacy) << legacy.error();
  auto foreign = theirs_->sign(file);
  ASSERT_TRUE(foreign) << foreign.error();

  // Flips the first character of the trusted comment between X and Y, so the text always changes,
  // even when the comment already starts with X.
  auto tamper_comment = [](std::string text) {
    auto at = text.find("\ntrusted comment: ") + std::string_view("\ntrusted comment: ").size();
    text[at] = text[at] == 'X' ? 'Y' : 'X';
    return text;
  };
  // A foreign key id is reported by naming both ids, not as a failed signature.
  const std::string not_ours = "the update package was signed with key " + theirs_->key_id() +
                               ", not with the update key " + ours_->key_id();
  struct Case {
    const char* what;
    std::filesystem::path file;
    std::string signature;
    std::string error;
  };
  // Changing the file breaks the signature over the content, while changing the trusted comment
  // breaks the separate signature over the comment, in either form.
  const Case cases[] = {
      {"file changed after signing", other_file, *good, "the update package's signature does not verify"},
      {"legacy form, file changed", other_file, *legacy, "the update package's signature does not verify"},
      {"signed with another key", file, *foreign, not_ours},
      {"trusted comment changed", file, tamper_comment(*good), "the update signature's trusted comment does not verify"},
      {"trusted comment changed, legacy", file, tamper_comment(*legacy),
       "the update signature's trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    auto result = verify(c.file, c.signature);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }

  // Another key's signature claiming our key id still fails on the signature itself.
  auto claimed = parse_minisign_signature(*foreign);
  ASSERT_TRUE(claimed);
  // Overwriting the claimed id gets past the key id comparison, so the rejection has to come from
  // the signature check against our key.
  claimed->key_id = key_.key_id;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto result = verify_minisign(key_, *claimed, fd);
  ::close(fd);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the update package's signature does not verify");
}

TEST_F(Minisign, RejectsTextsThatAreNotSignatures) {
  auto file = package("x");
  auto good = ours_->sign(file);
  ASSERT_TRUE(good) << good.error();
  auto lines = *good;
  // The signature text is line based; the first two breaks bound the base64 signature line, which
  // the unknown case replaces.
  auto first_break = lines.find('\n');
  auto second_break = lines.find('\n', first_break + 1);
  // "Ex" is no algorithm minisign knows: the signature line re-encoded with that prefix.
  auto unknown = lines.substr(0, first_break + 1) + base64("Ex" + std::string(72, '\1')) + lines.substr(second_break);
  struct Case {
    std::string text;
    std::string error;
  };
  // Keeping only the first two lines drops the trusted comment and its signature. The four-line
  // base64 text has the right shape, but its lines are no signature data. Only the unknown
  // algorithm prefix gets its own error text.
  const Case cases[] = {
      {"", "the update signature is not a minisign signature"},
      {"%%%", "the update signature is not a minisign signature"},
      {lines.substr(0, second_break), "the update signature is not a minisign signature"},
      {base64("untrusted comment: a\nb\nc\nd\n"), "the update signature is not a minisign signature"},
      {unknown, "the update signature uses an unknown signature algorithm"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_minisign_signature(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace brivex_studio_lib::updater
