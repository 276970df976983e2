/*
 * Checks the application context that app_context builds from an empty argument: product identity,
 * the single main window, the content security policy, the updater plugin settings and the default
 * icon. It also calls decode_icon and semver::parse_semver directly. Each test builds its own
 * context, so the tests share no state. The updater test uses base64_decode twice, first to turn
 * the pubkey setting into minisign key-file text and then to turn that file's key line into raw
 * bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "manifest/config.hpp"

using namespace tavu;
using namespace tavu::manifest;

namespace {

// Decodes standard base64 with OpenSSL's EVP_DecodeBlock. The output buffer is sized to the input
// length, which is never smaller than the decoded length.
std::string base64_decode(const std::string& in) {
  std::string out(in.size(), '\0');
  // EVP_DecodeBlock counts each '=' as a zero byte, so n is always three bytes per four input
  // characters, padding included.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  // A negative result means a character outside the alphabet or a bad length. The empty result is
  // what the updater test's ASSERT_FALSE(file.empty()) turns into a failure.
  if (n < 0) return {};
  // Each trailing '=' stands for one counted byte that is not real data. For example, "QUI=" gives
  // n = 3 and pad = 1, so the result is the two bytes "AB".
  size_t pad = 0;
  while (pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

// An empty argument gives the built-in configuration. Each field expected to be empty or false
// shows that nothing beyond the fixed settings is filled in.
TEST(Configuration, IdentityAndPackage) {
  auto ctx = app_context({});
  EXPECT_EQ(ctx.config.product_name, "quodrix");
  EXPECT_EQ(ctx.config.version, "0.1.61");
  EXPECT_EQ(ctx.config.identifier, "ai.quodrix.tavu");
  EXPECT_EQ(ctx.package.name, "quodrix");
  EXPECT_EQ(ctx.package.package_name, "quodrix-tavu");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 61u);
  EXPECT_TRUE(ctx.package.version.prerelease.empty());
  EXPECT_TRUE(ctx.package.version.build.empty());
  EXPECT_TRUE(ctx.package.authors.empty());
  EXPECT_TRUE(ctx.package.description.empty());
  // The context has an access list (rights) but no separate app icon.
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_TRUE(ctx.rights);
  EXPECT_EQ(ctx.config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_FALSE(ctx.config.app.with_global_api);
  EXPECT_FALSE(ctx.config.app.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.app.security.disable_csp_additions);
  EXPECT_FALSE(ctx.config.app.security.asset_protocol_enabled);
  EXPECT_FALSE(ctx.config.app.security.dev_csp);
}

// Exactly one window is configured, and it is declared with create off. Its size is fixed at
// 1360x860 with a 1100x640 floor.
TEST(Configuration, OneMainWindow) {
  auto ctx = app_context({});
  ASSERT_EQ(ctx.config.app.windows.size(), 1u);
  const auto& w = ctx.config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.width, 1360);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 640);
  // The maximum sizes and x are optionals left unset, so no upper size bound and no start position
  // are configured.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "quodrix");
  EXPECT_TRUE(w.focus && w.visible && w.decorations);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_FALSE(w.devtools);
  EXPECT_FALSE(w.data_directory);
  EXPECT_EQ(w.title_bar_style, app::TitleBarStyle::overlay);
  EXPECT_TRUE(w.hidden_title);
}

// Comparing with want checks every directive's value. The size and length checks below also fail
// if want itself is edited to match a changed policy.
TEST(Configuration, SecurityPolicyHasElevenDirectives) {
  auto p = app_context({}).config.app.security.csp;
  app::SecurityPolicy want{
      {"base-uri", "'self'"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost https://*.googleapis.com wss://*.googleapis.com "
       "https://*.firebaseio.com wss://*.firebaseio.com https://*.firebaseapp.com "
       "https://quodrix.ai https://*.quodrix.ai"},
      {"default-src", "'self' ipc: http://ipc.localhost"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob: https:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  EXPECT_EQ(p, want);
  EXPECT_EQ(p.size(), 11u);
  // 194 is the character count of the connect-src value above, so adding or removing any source
  // there changes it.
  EXPECT_EQ(p["connect-src"].size(), 194u);
  // The API host is reached through the fetch bridge, never from the page.
  EXPECT_EQ(p["connect-src"].find("api.quodrix.ai"), std::string::npos);
}

// plugins must hold the updater entry and nothing else. Both sides are parsed and dumped before
// comparing, so the line breaks in the literal do not matter.
TEST(Configuration, UpdaterSettings) {
  auto ctx = app_context({});
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  const bridge::Json& u = ctx.config.plugins.at("updater");
  // The pubkey is spliced in from updater_settings(), so this comparison checks only the
  // endpoints, the install mode and the layout. The key itself is checked below.
  EXPECT_EQ(u.dump(), bridge::Json::parse(R"({"endpoints":["https://quodrix.ai/tavu/latest.json",
      "https://storage.googleapis.com/quodrix-tavu-releases/latest.json"],
      "pubkey":")" + updater_settings().pubkey +
                                          R"(","windows":{"installMode":"passive"}})")
                          .dump());
  // A minisign public key file: a comment line, then "Ed" + key id + 32-byte key in base64.
  std::string key = u["pubkey"];
  // The outer base64 wraps the whole two-line key file, comment line included.
  EXPECT_EQ(key.size(), 152u);
  std::string file = base64_decode(key);
  ASSERT_FALSE(file.empty());
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // The text after the first newline is the key line, and it must end with its own newline. That
  // newline is removed before the second decode because '\n' is not in the base64 alphabet.
  std::string line = file.substr(nl + 1);
  ASSERT_TRUE(line.ends_with("\n"));
  line.pop_back();
  std::string raw = base64_decode(line);
  // 42 bytes are 2 for "Ed", then the key id and the 32-byte key, which leaves 8 bytes for the key
  // id.
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

// A 32x32 icon at four bytes per pixel gives 32 * 32 * 4 = 4096 bytes of RGBA.
TEST(Configuration, DefaultWindowIconIsDecodedToRgba) {
  auto ctx = app_context({});
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
}

// Both non-PNG bytes and empty input give a falsy result rather than an exception.
TEST(Configuration, IconThatIsNotAPngIsAnError) {
  EXPECT_FALSE(decode_icon("definitely not a png", 32));
  EXPECT_FALSE(decode_icon("", 32));
}

// The prerelease part is split on dots into separate identifiers, while the build metadata stays
// one string.
TEST(Configuration, SemanticVersions) {
  auto v = semver::parse_semver("1.2.3-beta.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(v->build, "build.5");
  // Each bad string breaks one rule: too few or too many parts, a leading zero, a non-numeric or
  // empty part, nothing after '-' or '+', or extra characters around the version. Streaming bad
  // into the failure message shows which input slipped through.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "1.2.3-", "1.2.3+",
                          "-1.2.3", " 1.2.3"}) {
    EXPECT_FALSE(semver::parse_semver(bad)) << bad;
  }
}
