/*
 * Checks semver::parse_semver and semver::compare. Parsing splits a version into major, minor,
 * patch, dot-separated prerelease identifiers and build metadata, and it round-trips through
 * to_string. It rejects missing or extra parts, leading zeros, empty identifiers, prefixes,
 * surrounding spaces and numbers too large to hold. Comparison follows semantic-version precedence
 * and ignores build metadata.
 */
#include "framework/semver/semver.hpp"

#include <gtest/gtest.h>

namespace tavu::plugins::updater {
namespace {

TEST(SemVer, ParsesAndRejects) {
  auto v = semver::parse_semver("1.22.333-rc.1+build.7");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
  EXPECT_EQ(v->to_string(), "1.22.333-rc.1+build.7");

  // Each string breaks a different rule: too few or too many core parts, a leading zero in the
  // core or in a numeric prerelease identifier, an empty prerelease, empty build or empty
  // identifier, a "v" prefix, a non-numeric part, whitespace, a sign, or a major number too large
  // to hold.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3",
        "1.2.x", " 1.2.3", "1.2.3 ", "-1.2.3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(semver::parse_semver(bad)) << bad;
  }
}

TEST(SemVer, Precedence) {
  // Each version ranks below the next one.
  const char* ordered[] = {
      "0.1.9",       "0.1.60",        "0.1.61-alpha",   "0.1.61-alpha.1", "0.1.61-alpha.beta",
      "0.1.61-beta", "0.1.61-beta.2", "0.1.61-beta.11", "0.1.61-rc.1",    "0.1.61",
      "0.1.62",      "0.2.0",         "1.0.0",          "10.0.0"};
  // Only neighbours are compared, in both directions. For example, "0.1.61-beta.2" ranks below
  // "0.1.61-beta.11" because numeric identifiers compare as numbers, and "0.1.61-rc.1" ranks below
  // the plain "0.1.61".
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = semver::parse_semver(ordered[i]);
    auto b = semver::parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(semver::compare(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(semver::compare(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata has no say.
  EXPECT_TRUE(
      semver::compare(*semver::parse_semver("0.1.61+a"), *semver::parse_semver("0.1.61+b")) == 0);
}

}  // namespace
}  // namespace tavu::plugins::updater
