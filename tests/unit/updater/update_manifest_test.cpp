/*
 * Checks parse_update_manifest and platform_key. A manifest must be a JSON object with a string
 * `version` that parses as semver and a `platforms` object. `notes`, when present, must be a
 * string. Platform entries that are not objects are dropped, and an entry with no signature is
 * kept with an empty one. Each refusal has a fixed message that the cases compare exactly.
 */
#include "framework/plugins/updater/update_manifest.hpp"

#include <gtest/gtest.h>

namespace tavu::plugins::updater {
namespace {

TEST(UpdateManifest, ReadsVersionNotesDateAndPlatforms) {
  // The "broken" entry is a number rather than an object, so parsing still succeeds and only that
  // platform is left out.
  auto m = parse_update_manifest(R"({
    "version": "0.2.0", "notes": "Yenilikler", "pub_date": "2026-12-01T10:00:00Z",
    "platforms": {
      "linux-x86_64": {"url": "https://example.test/a", "signature": "c2ln"},
      "windows-x86_64": {"url": "https://example.test/b"},
      "broken": 5
    }})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version_text, "0.2.0");
  EXPECT_EQ(m->notes, "Yenilikler");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://example.test/a");
  EXPECT_EQ(m->platforms.at("linux-x86_64").signature, "c2ln");
  // An entry without a signature is kept (and refused when picked).
  EXPECT_EQ(m->platforms.at("windows-x86_64").signature, "");
  EXPECT_FALSE(m->platforms.contains("broken"));
}

// A `version` that is present but not a string is reported the same way as an absent one, while a
// string that is not semver gets its own message naming the text.
TEST(UpdateManifest, RefusesMalformedManifests) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"not json", "invalid update manifest: not a JSON object"},
      {"[1]", "invalid update manifest: not a JSON object"},
      {R"({"platforms": {}})", "invalid update manifest: missing field `version`"},
      {R"({"version": 2, "platforms": {}})", "invalid update manifest: missing field `version`"},
      {R"({"version": "two", "platforms": {}})", "invalid update manifest: invalid version `two`"},
      {R"({"version": "0.2.0"})", "invalid update manifest: missing field `platforms`"},
      {R"({"version": "0.2.0", "notes": 1, "platforms": {}})",
       "invalid update manifest: field `notes` is not a string"},
  };
  for (const auto& c : cases) {
    auto m = parse_update_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.message) << c.text;
  }
}

// Only Linux keys are expected, and the exact key is checked only when the build targets x86_64.
TEST(UpdateManifest, PlatformKeyNamesThisMachine) {
  std::string key = platform_key();
  EXPECT_TRUE(key.starts_with("linux-")) << key;
#if defined(__x86_64__)
  EXPECT_EQ(key, "linux-x86_64");
#endif
}

}  // namespace
}  // namespace tavu::plugins::updater
