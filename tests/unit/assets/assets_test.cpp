/*
 * Checks the generated asset tables against the dist folders they were built from, and the lookup,
 * fallback, serving, policy and content-type helpers around them. `files_of` reads every regular
 * file under a folder, keyed by its table path. `expect_table_matches` decodes each stored entry
 * with `brotli_decode`, compares it with the file, and rebuilds each script's policy hash with
 * OpenSSL through `expected_hash` to compare with `script_hashes`.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "framework/assets/asset_table.hpp"

namespace tavu::generated {
// These are declared here so the tests can build both generated tables.
assets::AssetTable unit_test_asset_table();
assets::AssetTable product_asset_table();
}  // namespace tavu::generated

using namespace tavu;
using namespace tavu::assets;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// SHA-256 gives 32 bytes, and base64 turns them into 44 characters. Wrapped as `'sha256-` plus the
// 44 characters plus `'`, that makes the 53 characters checked below. `b64` has room for those 44
// characters and the terminating NUL that `EVP_EncodeBlock` writes.
std::string expected_hash(const std::string& plain) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(plain.data(), plain.size(), d, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int m = EVP_EncodeBlock(b64, d, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), m) + "'";
}

// Every file of a dist folder, by table path.
std::map<std::string, std::string> files_of(const fs::path& dist) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "/" + std::string&&.
    std::string path = "/";
    // `generic_string` gives forward slashes, so a nested file is keyed as, for example,
    // `/assets/app.js`.
    path += fs::relative(e.path(), dist).generic_string();
    out[path] = read(e.path());
  }
  return out;
}

void expect_table_matches(const AssetTable& table, const fs::path& dist) {
  auto files = files_of(dist);
  // Equal sizes, together with every file being found, mean the table holds no extra entries.
  ASSERT_EQ(table.size(), files.size());
  std::set<std::string> want_hashes;
  for (const auto& [path, plain] : files) {
    auto packed = table.get(path);
    ASSERT_TRUE(packed) << path;
    auto decoded = brotli_decode(*packed);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(*decoded, plain) << path;
    // Only `.js` and `.mjs` files contribute script hashes.
    if (path.ends_with(".js") || path.ends_with(".mjs")) want_hashes.insert(expected_hash(plain));
  }
  std::set<std::string> got(table.script_hashes().begin(), table.script_hashes().end());
  EXPECT_EQ(got, want_hashes);
  EXPECT_EQ(table.script_hashes().size(), want_hashes.size());
  for (auto h : table.script_hashes()) EXPECT_EQ(h.size(), 53u) << h;
  // The index page has an entry in `page_hashes`, but an empty one.
  auto index = table.page_hashes("/index.html");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->empty());
}

}  // namespace

TEST(AssetTable, GeneratedTableHoldsEveryFileCompressedWithItsScriptHashes) {
  expect_table_matches(generated::unit_test_asset_table(), TEST_DIST);
}

TEST(AssetTable, ProductTableMatchesWebDist) {
  expect_table_matches(generated::product_asset_table(), WEB_DIST);
}

TEST(AssetTable, ProductPageLoadsItsModuleAndStylesheetFromTheTable) {
  auto table = generated::product_asset_table();
  auto page = brotli_decode(*table.get("/index.html"));
  ASSERT_TRUE(page);
  // The decoded product page must contain the expected product text.
  EXPECT_NE(page->find("quodrix"), std::string::npos);
  std::smatch m;
  // Each regex captures the first module script or stylesheet path under `/assets/`. The table
  // must then hold exactly that path.
  std::regex script(R"re(<script type="module" src="(/assets/[^"]+\.js)")re");
  std::regex style(R"re(<link rel="stylesheet" href="(/assets/[^"]+\.css)")re");
  ASSERT_TRUE(std::regex_search(*page, m, script));
  EXPECT_TRUE(table.get(m[1].str())) << m[1];
  ASSERT_TRUE(std::regex_search(*page, m, style));
  EXPECT_TRUE(table.get(m[1].str())) << m[1];
}

TEST(AssetTable, LookupIsExact) {
  auto table = generated::unit_test_asset_table();
  EXPECT_TRUE(table.get("/docs.html"));
  // Lookup is exact: a different case, a missing leading slash, a trailing space, a missing
  // extension and the empty text all fail.
  for (const char* p : {"/DOCS.html", "docs.html", "/docs.html ", "/docs", "/assets/", ""}) {
    EXPECT_FALSE(table.get(p)) << p;
  }
}

// The rows show the order of attempts: the exact path, then the path with `.html` added, then with
// `/index.html` added, then `/index.html`. For `/guide/` the first two tries, `/guide/.html` and
// `/guide//index.html`, are absent, so the root page is served. An empty table has no root page,
// so nothing resolves.
TEST(AssetTable, FallbacksServeWithHtmlThenIndexThenRootPage) {
  auto table = generated::unit_test_asset_table();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/docs.html", "/docs.html"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/index.html", "/guide/index.html"},
      {"/assets/app-1234abcd.js", "/assets/app-1234abcd.js"},
      {"/", "/index.html"},
      {"/nowhere", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/guide/", "/index.html"},  // "/guide/.html" and "/guide//index.html" are not in the table
      {"/Docs", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset_path(table, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(*r, c.served) << c.request;
  }
  EXPECT_FALSE(resolve_asset_path(AssetTable(), "/"));
}

TEST(AssetTable, ServedPagesCarryThePolicyWithTheScriptHashes) {
  auto table = generated::unit_test_asset_table();
  CspDirectives policy{{"default-src", "'self'"},
                       {"script-src", "'self' 'wasm-unsafe-eval'"},
                       {"object-src", "'none'"}};
  auto page = serve_asset(table, "/docs", policy);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/docs.html");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->body, read(fs::path(TEST_DIST) / "docs.html"));
  ASSERT_TRUE(page->csp);
  // The directives come out in name order, not the order written, and the table's script hashes
  // are appended to `script-src`, each after a space.
  std::string want = "default-src 'self'; object-src 'none'; script-src 'self' 'wasm-unsafe-eval'";
  for (auto h : table.script_hashes()) {
    want += ' ';
    want += h;
  }
  EXPECT_EQ(*page->csp, want);

  auto script = serve_asset(table, "/assets/app-1234abcd.js", policy);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  // Only pages carry a policy, so a script is served without one.
  EXPECT_FALSE(script->csp);
  auto bin = serve_asset(table, "/assets/blob.bin", policy);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->body, read(fs::path(TEST_DIST) / "assets/blob.bin"));
}

TEST(AssetTable, PageHashesAreAddedToScriptSrc) {
  static constexpr std::string_view page_hashes[] = {"'sha256-inline'"};
  static constexpr std::string_view script_hashes[] = {"'sha256-a'", "'sha256-b'"};
  // Script hashes and then page hashes are appended to `script-src`, and other directives are left
  // as given. With no `script-src` directive the hashes are not added anywhere.
  EXPECT_EQ(content_security_policy({{"script-src", "'self'"}, {"style-src", "'self'"}},
                                    script_hashes, page_hashes),
            "script-src 'self' 'sha256-a' 'sha256-b' 'sha256-inline'; style-src 'self'");
  EXPECT_EQ(content_security_policy({{"default-src", "'self'"}}, script_hashes, {}),
            "default-src 'self'");
}

TEST(AssetTable, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},
               {"/a/b.js", "text/javascript"},
               {"/w.mjs", "text/javascript"},
               {"/s.css", "text/css"},
               {"/f.woff2", "font/woff2"},
               {"/i.svg", "image/svg+xml"},
               {"/X.PNG", "image/png"},
               {"/noext", "application/octet-stream"},
               {"/dir.v1/file", "application/octet-stream"},
               {"/m.wasm", "application/wasm"}};
  // The extension is matched without regard to case (`X.PNG`). A dot in a folder name is not an
  // extension, so `/dir.v1/file` falls to `application/octet-stream`.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(AssetTable, CorruptBrotliIsAnError) {
  EXPECT_FALSE(brotli_decode("not brotli at all"));
  auto table = generated::unit_test_asset_table();
  std::string packed(*table.get("/assets/blob.bin"));
  // A real stream cut in half must also fail, rather than yield a prefix of the data.
  EXPECT_FALSE(brotli_decode(packed.substr(0, packed.size() / 2)));
}
