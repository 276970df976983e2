#include "framework/plugins/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tavu::plugins::updater {
namespace {

using namespace testing;

class Minisign : public ::testing::Test {
 protected:
  TempDir dir;
  KeyPair key = make_key_pair(dir.path(), "update");
  std::string package = std::string(
                            "\x7f"
                            "ELF") +
                        std::string(100000, 'p') + "end";
};

TEST_F(Minisign, Base64RoundTripsAndRefusesOtherText) {
  for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("abcd"), std::string("\0\xff\x10", 3)}) {
    auto back = base64_decode(base64_encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_decode("aGVsbG8"), "hello");
  EXPECT_FALSE(base64_decode("aGVs bG8="));
  EXPECT_FALSE(base64_decode("a"));
  EXPECT_FALSE(base64_decode("aGVsbG9="));  // non-zero leftover bits
  // Padding is optional, but when there it is exactly what the last group lacks.
  EXPECT_EQ(base64_decode("QQ=="), "A");
  EXPECT_EQ(base64_decode("QUI="), "AB");
  EXPECT_EQ(base64_decode("QQ"), "A");
  for (const char* bad :
       {"=", "==", "====", "QQ=", "QQ===", "QQ=====", "/QQ=====", "QUI==", "QUJD=", "QUJD===="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST_F(Minisign, ReadsThePublicKeyInEveryForm) {
  std::string file = read_all(key.pub);
  std::string settings_form = key.settings_pubkey();
  // The settings form is the whole key file in base64. Its length is not
  // fixed here: the comment prints a fresh key's id without leading zeros,
  // and about one key in 256 makes a file short enough for 148 characters
  // (the shipped key's 152 are checked with the manifest).
  EXPECT_EQ(base64_decode(settings_form), file);
  auto from_settings = parse_public_key(settings_form);
  auto from_file = parse_public_key(file);
  ASSERT_TRUE(from_settings) << from_settings.error();
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_settings->public_key, from_file->public_key);
  // The id printed in the key file's comment is the id we read (minisign
  // prints it without leading zeros).
  std::string id = key_id_hex(from_file->key_id);
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(file.find("public key " + id + "\n"), std::string::npos) << file;

  for (const char* bad : {"", "garbage", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeHl6Cg=="}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
}

TEST_F(Minisign, VerifiesPrehashedAndLegacySignatures) {
  auto k = parse_public_key(key.settings_pubkey());
  ASSERT_TRUE(k);
  for (bool legacy : {false, true}) {
    std::string text = sign(dir.path(), key, package, legacy);
    // The update manifest carries the signature file as base64; both forms read.
    for (const std::string& form : {text, base64_encode(text)}) {
      auto sig = parse_signature(form);
      ASSERT_TRUE(sig) << sig.error();
      EXPECT_EQ(sig->prehashed, !legacy);
      auto ok = verify(*k, *sig, package);
      EXPECT_TRUE(ok) << (ok ? "" : ok.error());
    }
  }
}

TEST_F(Minisign, RefusesTamperedDataAndComments) {
  auto k = parse_public_key(key.settings_pubkey());
  ASSERT_TRUE(k);
  for (bool legacy : {false, true}) {
    auto sig = parse_signature(sign(dir.path(), key, package, legacy));
    ASSERT_TRUE(sig);

    std::string flipped = package;
    flipped[50000] ^= 1;
    auto r = verify(*k, *sig, flipped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update signature does not match the downloaded package");
    EXPECT_FALSE(verify(*k, *sig, package + "x"));
    EXPECT_FALSE(verify(*k, *sig, package.substr(1)));

    // The trusted comment is covered by the global signature.
    auto changed = *sig;
    changed.trusted_comment += " ";
    r = verify(*k, changed, package);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the trusted comment of the update signature does not verify");

    auto bad_sig = *sig;
    bad_sig.signature[3] ^= 0x40;
    EXPECT_FALSE(verify(*k, bad_sig, package));
  }
}

TEST_F(Minisign, RefusesAnotherKeysSignature) {
  KeyPair other = make_key_pair(dir.path(), "other");
  auto k = parse_public_key(key.settings_pubkey());
  auto sig = parse_signature(sign(dir.path(), other, package));
  ASSERT_TRUE(k && sig);
  auto r = verify(*k, *sig, package);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not with the update key " + key_id_hex(k->key_id)), std::string::npos)
      << r.error();

  // Same key id, other key material: the signature itself fails.
  auto forged = *sig;
  forged.key_id = k->key_id;
  r = verify(*k, forged, package);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update signature does not match the downloaded package");
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
  std::string good = sign(dir.path(), key, package);
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream ss(good);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> v) {
    std::string s;
    for (auto& l : v) s += l + "\n";
    return s;
  };
  auto no_trusted = lines;
  no_trusted[2] = "comment: x";
  auto short_sig = lines;
  short_sig[1] = short_sig[1].substr(0, 40);
  auto other_alg = lines;
  {
    std::string raw = *base64_decode(lines[1]);
    raw[0] = 'X';
    other_alg[1] = base64_encode(raw);
  }
  auto short_global = lines;
  short_global[3] = "AAAA";
  for (const std::string& bad :
       {std::string(), std::string("nonsense"), join({lines[0], lines[1]}), join(no_trusted),
        join(short_sig), join(other_alg), join(short_global)}) {
    EXPECT_FALSE(parse_signature(bad)) << bad;
  }
}

}  // namespace
}  // namespace tavu::plugins::updater
