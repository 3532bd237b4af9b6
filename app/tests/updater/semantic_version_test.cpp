#include "updater/semantic_version.hpp"

#include <gtest/gtest.h>

namespace brivex_studio_lib::updater {
namespace {

struct OrderCase {
  const char* lower;
  const char* higher;
};

// Each pair is strictly ordered: lower < higher, whatever the textual order says.
const OrderCase kOrders[] = {
    {"0.2.1", "0.2.2"},
    {"0.2.1", "0.3.0"},
    {"0.2.1", "1.0.0"},
    {"0.2.9", "0.2.10"},  // numeric, not textual
    {"0.9.0", "0.10.0"},
    {"0.3.0-beta.1", "0.3.0"},  // a release outranks its pre-release
    {"0.3.0-alpha", "0.3.0-alpha.1"},
    {"0.3.0-alpha.1", "0.3.0-alpha.beta"},  // numeric identifiers rank below alphanumeric
    {"0.3.0-beta.2", "0.3.0-beta.11"},
    {"0.3.0-rc.1", "0.3.0-rc.1a"},
    {"0.2.1", "0.3.0-alpha"},  // a pre-release of a later version is still newer
};

TEST(SemanticVersion, OrdersByPrecedence) {
  for (const auto& [lower, higher] : kOrders) {
    auto a = SemanticVersion::parse(lower);
    auto b = SemanticVersion::parse(higher);
    ASSERT_TRUE(a) << lower << ": " << a.error();
    ASSERT_TRUE(b) << higher << ": " << b.error();
    EXPECT_LT(*a, *b) << lower << " < " << higher;
    EXPECT_GT(*b, *a) << higher << " > " << lower;
  }
}

TEST(SemanticVersion, BuildMetadataDoesNotCount) {
  auto plain = SemanticVersion::parse("0.2.1");
  auto built = SemanticVersion::parse("0.2.1+build.7");
  ASSERT_TRUE(plain && built);
  EXPECT_EQ(*plain, *built);
  EXPECT_EQ(built->build, "build.7");
}

TEST(SemanticVersion, RejectsWhatIsNotAVersion) {
  for (const char* text : {"", "0.2", "0.2.1.4", "v0.3.0", "0.02.1", "0.2.x", "0.2.1-", "0.2.1-beta..1",
                           "0.2.1-01", "0.2.1+", "-0.2.1", "0.2.1 ", "99999999999999999999.0.0"}) {
    auto parsed = SemanticVersion::parse(text);
    ASSERT_FALSE(parsed) << '"' << text << "\" parsed";
    EXPECT_EQ(parsed.error(), "invalid semantic version \"" + std::string(text) + "\"");
  }
}

}  // namespace
}  // namespace brivex_studio_lib::updater
