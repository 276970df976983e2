/*
 * Tests the bridge's call path from wire bytes to a dispatched command. It covers the argument
 * readers, which name the key and the command in every error, and case-insensitive `RawBody`
 * header lookup. It covers how `lossy_utf8` and `parse_arguments` turn ill-formed text into
 * replacement characters while keeping the JSON library's object rules and a 128-level depth
 * limit, and a SipHash-1-3 that is checked against OpenSSL. `run_wire` feeds one `WireCall`
 * through `handle_wire_call`, with a `Recorder` as the answer sink and `record_dispatch` as the
 * dispatcher. Each test therefore sees what the page would be answered, and `g_dispatched` shows
 * which calls got through admission and decoding.
 */
#include "framework/bridge/call.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <bit>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "framework/bridge/args.hpp"
#include "framework/bridge/decode.hpp"
#include "framework/bridge/keyed_hash.hpp"
#include "framework/bridge/transport.hpp"
#include "framework/text/utf8.hpp"

using namespace tavu;

namespace {

// Every call is named `viewer_open`, so every error below must mention `` `viewer_open` ``.
bridge::CommandCall call_with(bridge::Json args) {
  bridge::CommandCall c;
  c.name = "viewer_open";
  c.args = std::move(args);
  return c;
}

}  // namespace

TEST(ArgumentDecoding, StringsAndTheirErrorsNameTheKeyAndTheCommand) {
  auto ok = bridge::arg_string(call_with({{"url", "https://x"}}), "url");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "https://x");

  struct Case {
    bridge::Json args;
    const char* needle;
  } cases[] = {
      {bridge::Json::object(), "missing required key url"},
      {{{"url", 5}}, "expected a string"},
      {{{"url", nullptr}}, "expected a string"},
      {bridge::Json("not an object"), "missing required key url"},
  };
  // Each failure carries the key and the command in backticks plus a reason. A value that is not
  // an object reads as if the key were missing.
  for (const auto& c : cases) {
    auto r = bridge::arg_string(call_with(c.args), "url");
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_NE(r.error().find("`url`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`viewer_open`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << r.error();
  }
}

TEST(ArgumentDecoding, RawBodyWhereAValueWasExpected) {
  bridge::CommandCall c;
  c.name = "doc_fetch";
  // A raw body where a JSON value was expected is an error that says so.
  c.args = bridge::RawBody{"bytes", {}};
  auto r = bridge::arg_string(c, "url");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("raw body"), std::string::npos);
}

// The result is an error-or-optional. Absent and null both give an empty optional, while a value
// of the wrong type makes the outer result an error.
TEST(ArgumentDecoding, OptionalStringAcceptsAbsentAndNull) {
  EXPECT_FALSE(bridge::arg_opt_string(call_with(bridge::Json::object()), "title")->has_value());
  EXPECT_FALSE(bridge::arg_opt_string(call_with({{"title", nullptr}}), "title")->has_value());
  EXPECT_EQ(**bridge::arg_opt_string(call_with({{"title", "T"}}), "title"), "T");
  EXPECT_FALSE(bridge::arg_opt_string(call_with({{"title", 3}}), "title"));
}

// Only an array made up entirely of strings is accepted. A bare string is not promoted to a
// one-element list.
TEST(ArgumentDecoding, StringLists) {
  EXPECT_EQ(*bridge::arg_string_list(call_with({{"convs", {"a", "b"}}}), "convs"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(bridge::arg_string_list(call_with({{"convs", {"a", 1}}}), "convs"));
  EXPECT_FALSE(bridge::arg_string_list(call_with({{"convs", "a"}}), "convs"));
  EXPECT_FALSE(bridge::arg_string_list(call_with(bridge::Json::object()), "convs"));
}

// `arg_u64` takes non-negative integers. `arg_rid` also needs the value to fit in 32 bits:
// 4294967295 (2^32-1) passes, while 4294967296 is refused with its value in the message. Negative
// numbers, fractions, strings and null are refused, with a reason that names the value or its
// type.
TEST(ArgumentDecoding, IntegersAndResourceIds) {
  const std::string prefix = "invalid argument `rid` for command `viewer_open`: ";
  struct Case {
    bridge::Json rid;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> id;
    std::string id_reason;  // when id is empty
  } cases[] = {
      {bridge::Json(0), 0, 0, ""},
      {bridge::Json(7), 7, 7, ""},
      {4294967295u, 4294967295u, 4294967295u, ""},
      {4294967296u, 4294967296u, std::nullopt, "invalid value: 4294967296, expected a resource id"},
      {-1, std::nullopt, std::nullopt, "invalid value: -1, expected a resource id"},
      {1.5, std::nullopt, std::nullopt, "invalid type: a number, expected a resource id"},
      {"1", std::nullopt, std::nullopt, "invalid type: a string, expected a resource id"},
      {nullptr, std::nullopt, std::nullopt, "invalid type: null, expected a resource id"},
  };
  for (const auto& c : cases) {
    auto call = call_with({{"rid", c.rid}});
    auto u = bridge::arg_u64(call, "rid");
    // Turning both results into optionals lets one comparison check both found-or-not and the
    // value.
    EXPECT_EQ(u ? std::optional(*u) : std::nullopt, c.u64) << c.rid.dump();
    auto id = bridge::arg_rid(call);
    if (c.id) {
      EXPECT_EQ(id ? std::optional(*id) : std::nullopt, c.id) << c.rid.dump();
    } else {
      ASSERT_FALSE(id) << c.rid.dump();
      EXPECT_EQ(id.error(), prefix + c.id_reason);
    }
  }
  // For a missing key the reason is the plain `command viewer_open missing required key rid`,
  // without backticks, after the same prefix.
  EXPECT_EQ(bridge::arg_rid(call_with(bridge::Json::object())).error(),
            prefix + "command viewer_open missing required key rid");
  bridge::CommandCall raw;
  raw.name = "viewer_open";
  raw.args = bridge::RawBody{"bytes", {}};
  EXPECT_EQ(bridge::arg_rid(raw).error(),
            prefix + "expected a value for the key, but the call carried a raw body");
}

TEST(ArgumentDecoding, AnyJsonValue) {
  // `arg_opt_json` turns an absent key into a JSON null rather than an error, but a raw body is
  // still an error.
  EXPECT_EQ(*bridge::arg_json(call_with({{"x", {1, 2}}}), "x"), bridge::Json({1, 2}));
  EXPECT_FALSE(bridge::arg_json(call_with(bridge::Json::object()), "x"));
  EXPECT_EQ(*bridge::arg_opt_json(call_with(bridge::Json::object()), "x"), nullptr);
  EXPECT_EQ(*bridge::arg_opt_json(call_with({{"x", "v"}}), "x"), "v");
  bridge::CommandCall raw;
  raw.name = "plugin:event|emit";
  raw.args = bridge::RawBody{"", {}};
  EXPECT_FALSE(bridge::arg_opt_json(raw, "payload"));
}

TEST(RawBody, HeaderLookupIgnoresCase) {
  bridge::RawBody b{"", {{"x-name", "a.pdf"}}};
  // The stored name is lowercase, and a lookup in any case finds it.
  EXPECT_EQ(b.header("X-Name"), "a.pdf");
  EXPECT_FALSE(b.header("x-other"));
}

namespace {

// Switches LC_CTYPE to tr_TR.UTF-8 for its lifetime, building the locale into
// a temporary folder where the system has not installed it.
class TurkishCtype {
 public:
  // The system's locale is tried first. Only if it is missing is it built with `localedef` in a
  // fresh temporary folder. The name returned by `setlocale` is copied because a later `setlocale`
  // call may overwrite that string. Each failed step just returns, leaving the locale as it was,
  // and `active()` tells the test whether the switch happened.
  TurkishCtype() {
    const char* before = std::setlocale(LC_CTYPE, nullptr);
    saved_ = before ? before : "C";
    if (std::setlocale(LC_CTYPE, "tr_TR.UTF-8")) return;
    std::string made = (std::filesystem::temp_directory_path() / "tavu-locale-XXXXXX").string();
    if (!mkdtemp(made.data())) return;
    folder_ = made;
    std::string build = "localedef -i tr_TR -f UTF-8 '";
    build.append((folder_ / "tr_TR.UTF-8").string()).append("' >/dev/null 2>&1");
    if (std::system(build.c_str()) != 0) return;
    // `LOCPATH` is set before the second `setlocale`, so that call looks for the locale in the
    // folder just built.
    setenv("LOCPATH", folder_.c_str(), 1);
    std::setlocale(LC_CTYPE, "tr_TR.UTF-8");
  }
  ~TurkishCtype() {
    // The locale is restored before `LOCPATH` is cleared and the folder removed.
    std::setlocale(LC_CTYPE, saved_.c_str());
    if (!folder_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  bool active() const {
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    return now && std::string_view(now) == "tr_TR.UTF-8";
  }

 private:
  std::string saved_;
  std::filesystem::path folder_;
};

}  // namespace

// Under a Turkish locale the C library's case-insensitive comparison keeps
// "I" and "i" apart; a header name is ASCII and compares as such.
TEST(RawBody, HeaderLookupIgnoresCaseUnderATurkishLocale) {
  TurkishCtype turkish;
  if (!turkish.active()) GTEST_SKIP() << "no tr_TR.UTF-8 locale, and localedef could not make one";
  bridge::RawBody b{"", {{"x-id", "7"}, {"x-file-ınfo", "dotless"}}};
  EXPECT_EQ(b.header("X-ID"), "7");
  EXPECT_EQ(b.header("x-Id"), "7");
  EXPECT_FALSE(b.header("x-file-info"));  // a dotless ı is not an i
  EXPECT_FALSE(b.header("X-FILE-INFO"));
}

// Names and header values come off the wire as bytes; a Json holding bytes
// that are not UTF-8 throws when it is written, which ended the program.
TEST(WireText, IllFormedUtf8BecomesReplacementCharacters) {
  // `R` is the UTF-8 encoding of U+FFFD. A sequence cut short after a valid start gives a single
  // `R`. Bytes that can never be part of a valid sequence (overlong, encoded surrogate, above
  // U+10FFFF) give one `R` each. Well-formed text, including an embedded NUL, passes unchanged.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"byo_status", "byo_status"},
      {"\xC3\xBC\xC4\x9F \xF0\x9F\x98\x80", "\xC3\xBC\xC4\x9F \xF0\x9F\x98\x80"},
      {"\xC3", R},                          // cut two-byte sequence
      {"\xC3\x28", R + "("},                // lead byte without its continuation
      {"a\xF0\x9F\x98", "a" + R},           // emoji cut after three bytes: one replacement
      {"\xC0\xAF", R + R},                  // overlong
      {"\xED\xA0\x80", R + R + R},          // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80x\xFF", R + "x" + R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::string got = text::lossy_utf8(c.in);
    // The failure message dumps the input with the replace handler, because a plain dump of
    // ill-formed input would throw.
    EXPECT_EQ(got, c.want) << bridge::Json(c.in).dump(-1, ' ', true,
                                                      bridge::Json::error_handler_t::replace);
    EXPECT_NO_THROW(bridge::Json(got).dump());
  }
}

TEST(WireText, LoneSurrogateEscapesDecodeAsReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* text;
    std::string want;  // the value of key "t"
  } cases[] = {
      // JSON.stringify of a text cut inside an emoji
      {R"({"t":"Dava \ud83d"})", "Dava " + R},
      {R"({"t":"\ude00 sonu"})", R + " sonu"},
      {R"({"t":"\ud83d\ud83d\ude00"})", R + "\xF0\x9F\x98\x80"},
      {R"({"t":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},  // a whole pair stays
      {R"({"t":"\\ud800"})", "\\ud800"},                // an escaped backslash, no escape
      {R"({"t":"\ud83d\n"})", R + "\n"},
      {"{\"t\":\"bozuk \xC3 bayt\"}", "bozuk " + R + " bayt"},
  };
  for (const auto& c : cases) {
    auto args = bridge::parse_arguments(c.text);
    ASSERT_TRUE(args) << c.text << ": " << args.error();
    EXPECT_EQ(args->at("t").get<std::string>(), c.want) << c.text;
    EXPECT_NO_THROW(args->dump());
  }
  // In a key, and with other keys beside it.
  auto args = bridge::parse_arguments(R"({"conv":"c1","\udc00":1,"text":"a\ud800"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->at("conv"), "c1");
  EXPECT_EQ(args->at(R), 1);
}

TEST(WireText, ArgumentsThatAreNotJson) {
  // Empty text reads as an empty object, and a bare string is a valid value.
  EXPECT_EQ(*bridge::parse_arguments(""), bridge::Json::object());
  EXPECT_EQ(*bridge::parse_arguments("\"metin\""), bridge::Json("metin"));
  // These fail on syntax, an unterminated string, a trailing comma, text after the value, or a
  // number beyond the range of a double. The message must not leak the library's `json.exception`
  // text.
  for (const char* text : {"not json", "{\"conv\":", R"({"t":"\ud800")", "[1,]", "{} x",
                           R"({"n":1e400})", "[-1E999999]"}) {
    auto r = bridge::parse_arguments(text);
    ASSERT_FALSE(r) << text;
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
  }
  // An ill-formed byte before the body gives a "not JSON" message. The message built from it must
  // still be valid UTF-8, so that dumping it cannot throw.
  auto bad = bridge::parse_arguments("\xC3{");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("the call's body is not JSON (", 0), 0u) << bad.error();
  EXPECT_NO_THROW(bridge::Json(bridge::invalid_arguments_message("byo_stop", bad.error())).dump());
  EXPECT_EQ(bridge::invalid_arguments_message("byo_stop", "x"),
            "invalid arguments for command `byo_stop`: x");
}

namespace {

// The result is `levels` openers, then `inner`, then `levels` closers. For example, `nested(2,
// "[", "]", "1")` gives `[[1]]`.
std::string nested(size_t levels, const char* open, const char* close, const char* inner) {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < levels; ++i) s += close;
  return s;
}

}  // namespace

// Every array or object adds one level. 128 arrays are accepted and 129 are refused. 127 objects
// around `{}` make 128 levels and pass. With `[1,[],{},2]` inside 127 arrays, the inner `[]` and
// `{}` sit at level 129, so one deeper value is enough to fail, however many values stand beside
// it.
TEST(WireText, NestingUpToTheLimitOnly) {
  const std::string too_deep = "the arguments nest deeper than 128 levels";
  ASSERT_EQ(bridge::MAX_JSON_DEPTH, 128u);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(128, "[", "]", "1"), true},
      {nested(129, "[", "]", "1"), false},
      {nested(128, "{\"a\":", "}", "[]"), false},  // the innermost [] is the 129th level
      {nested(127, "{\"a\":", "}", "{}"), true},
      {"{\"p\":" + nested(127, "[", "]", "") + "}", true},
      {"{\"p\":" + nested(128, "[", "]", "") + "}", false},
      // Wide is not deep: many values at the limit's last level.
      {nested(127, "[", "]", "[1,[],{},2]"), false},
      {nested(127, "[", "]", "[1,2,3]"), true},
      // JSON.stringify of a string cut inside an emoji is mended, depth still counts.
      {nested(129, "[", "]", "\"\\ud83d\""), false},
      {nested(100000, "[", "]", ""), false},
      {"{\"event\":\"e\",\"payload\":" + nested(100000, "[", "]", "") + "}", false},
  };
  for (const auto& c : cases) {
    auto r = bridge::parse_arguments(c.text);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.text.substr(0, 40) << "… (" << c.text.size() << ")";
    if (r) {
      // An accepted text must give the same value as the library's own parser, and `decode_json`
      // must agree on acceptance.
      EXPECT_EQ(*r, bridge::Json::parse(c.text));
    } else {
      EXPECT_EQ(r.error(), too_deep);
    }
    EXPECT_EQ(static_cast<bool>(bridge::decode_json(c.text)), c.ok);
  }
  // Depth is refused even where the text goes wrong later; syntax before it is reported as such.
  EXPECT_EQ(bridge::parse_arguments(nested(200, "[", "", "")).error(), too_deep);
  EXPECT_EQ(bridge::parse_arguments("[1,,[[").error().rfind("the call's body is not JSON (", 0),
            0u);
}

TEST(WireText, ObjectsReadAsTheLibraryReadsThemKeepingKeyOrder) {
  // A repeated key keeps its first place and takes its last value; checked on
  // either side of the point where keys are found through an index.
  auto members = [](size_t n, size_t repeat_every) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) {
      // Each `repeat_every`-th member reuses the key index `i/3`, an earlier position. That
      // repeats a key unless the earlier position was itself a repeat. For example, `members(5,
      // 2)` writes the keys k5, k5, k3, k4, k1. Every fourth value is a nested object whose keys
      // are out of order.
      size_t k = repeat_every && i % repeat_every == repeat_every - 1 ? i / 3 : i;
      s += (i ? ",\"k" : "\"k") + std::to_string(n - k) + "\":";
      s += i % 4 == 0 ? "{\"z\":" + std::to_string(i) + ",\"a\":[1,{\"y\":2,\"b\":3}]}"
                      : std::to_string(i);
    }
    return s + "}";
  };
  auto long_array = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      const std::string n = std::to_string(i);
      // Every third element is a nested array holding an object, so that a long array also has
      // structure inside it.
      if (i % 3) {
        s += n;
      } else {
        s.append("[").append(n).append(",{\"k\":[").append(n).append("]}]");
      }
    }
    return s + "]";
  };
  std::vector<std::string> texts = {
      R"({"zeta":1,"alpha":{"y":1,"b":2},"mu":[{"k":1,"a":2}]})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":2,"a":[5]})",
      R"({"":0,"a":1,"":2})",
      R"([{},[],{"a":null},"s",-1,2.5,18446744073709551615,true])",
      R"([[1,[2,{"a":[3,{"b":[]}],"c":4}],5],{"d":[[],[[]]],"e":{"f":[6]}},7])",
      R"({"x":[{"y":[1,2,{"z":[]}]},[],[[{"w":0}]]],"v":[]})",
      members(5, 2),
      members(16, 5),
      members(17, 4),
      members(1000, 7),
      members(1000, 0),
      long_array(30000),
  };
  for (const auto& text : texts) {
    auto got = bridge::parse_arguments(text);
    ASSERT_TRUE(got) << text.substr(0, 60);
    bridge::Json want = bridge::Json::parse(text);
    EXPECT_EQ(*got, want) << text.substr(0, 60);
    EXPECT_EQ(got->dump(), want.dump()) << text.substr(0, 60);
  }
  // Worked example: `z` keeps its first place and takes its last value, 3.
  EXPECT_EQ(bridge::parse_arguments(R"({"z":1,"a":2,"z":3})")->dump(), R"({"z":3,"a":2})");
}

// The decoder's table of keys must not be one whose slots a page can aim at.
// Keys that all fall into the first slots of the table under std::hash (what
// an attacker finds offline, as that hash has a fixed seed) decode as any
// others, repeated ones included.
TEST(WireText, KeysChosenToShareSlotsUnderAFixedHash) {
  const size_t distinct = 3072, repeated = 1024;
  // (3072+1024)*2 = 8192 is already a power of two. The mask is therefore 8191, and only keys
  // whose hash has its low 13 bits below 32 are kept.
  const size_t size = std::bit_ceil((distinct + repeated) * 2);  // the decoder's table
  std::vector<std::string> keys;
  for (size_t i = 0; keys.size() < distinct; ++i) {
    std::string k = "k";
    k += std::to_string(i);
    if ((std::hash<std::string_view>{}(k) & (size - 1)) < 32) keys.push_back(std::move(k));
  }
  std::string text = "{";
  bridge::Json want = bridge::Json::object();
  auto member = [&](const std::string& k, bridge::Json v) {
    if (text.size() > 1) text += ',';
    text += bridge::Json(k).dump() + ":" + v.dump();
    want[k] = std::move(v);  // first place, last value
  };
  for (size_t i = 0; i < distinct; ++i) member(keys[i], i);
  // These reuse `keys[0]`, `keys[3]`, … `keys[3069]`, each exactly once. The fractional values
  // show whether the last value won.
  for (size_t i = 0; i < repeated; ++i) member(keys[i * 3 % distinct], i + 0.5);
  text += "}";

  auto got = bridge::parse_arguments(text);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), distinct);
  EXPECT_EQ(got->dump(), want.dump());
  EXPECT_EQ(got->dump(), bridge::Json::parse(text).dump());
}

namespace {

// SipHash-1-3 as OpenSSL computes it, a second implementation to check ours.
std::uint64_t openssl_siphash13(const bridge::HashKey& key, std::string_view bytes) {
  // OpenSSL takes a 16-byte key: `k0` little-endian in the first 8 bytes, then `k1`. The 8-byte
  // result is read back little-endian by the loop below.
  unsigned char k[16];
  for (int i = 0; i < 8; ++i) {
    k[i] = static_cast<unsigned char>(key.k0 >> (8 * i));
    k[8 + i] = static_cast<unsigned char>(key.k1 >> (8 * i));
  }
  // One compression round and three finalisation rounds make this SipHash-1-3 rather than
  // OpenSSL's default.
  unsigned int c_rounds = 1, d_rounds = 3;
  size_t out_size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
      OSSL_PARAM_construct_end(),
  };
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  unsigned char out[8] = {};
  size_t written = 0;
  bool ok =
      ctx && EVP_MAC_init(ctx, k, sizeof k, params) &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
      EVP_MAC_final(ctx, out, &written, sizeof out) && written == 8;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok) << "OpenSSL's SipHash failed";
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | out[i];
  return v;
}

}  // namespace

TEST(KeyedHash, SipHash13AgreesWithOpenSsl) {
  std::string bytes;
  // Every prefix length from 0 to 70 is checked. That covers each tail length past the 8-byte
  // blocks and several whole blocks.
  for (int i = 0; i < 70; ++i) bytes += static_cast<char>(i * 37 + 200);
  const bridge::HashKey keys[] = {
      {0, 0}, {0x0706050403020100u, 0x0f0e0d0c0b0a0908u}, bridge::process_hash_key()};
  for (const auto& key : keys) {
    for (size_t n = 0; n <= bytes.size(); ++n) {
      std::string_view b(bytes.data(), n);
      ASSERT_EQ(bridge::siphash13(key, b), openssl_siphash13(key, b)) << "length " << n;
    }
  }
  // The process's key is drawn, not left at zero (2^-128 to fail by chance).
  EXPECT_TRUE(bridge::process_hash_key().k0 || bridge::process_hash_key().k1);
}

// ---- the call path both bridge transports share

namespace {

struct Recorder final : bridge::AnswerSink {
  std::vector<bridge::Answer> answers;
  void deliver(bridge::Answer a) override { answers.push_back(std::move(a)); }
};

std::vector<bridge::CommandCall> g_dispatched;

// Each dispatched call is answered once with a JSON null and then kept, so a test can inspect what
// reached the command.
bool record_dispatch(bridge::CommandCall call) {
  call.responder.resolve(nullptr);
  g_dispatched.push_back(std::move(call));
  return true;
}

// Runs one wire call; answers what the page would get.
bridge::Answer run_wire(bridge::WireCall wire, std::optional<bridge::Caller> caller) {
  // The list is cleared so that it holds only this call's dispatches. If no answer arrived, a
  // default `Answer` is returned so the test can go on after the failed expectation.
  g_dispatched.clear();
  auto sink = std::make_shared<Recorder>();
  bridge::handle_wire_call(std::move(wire), caller, nullptr, bridge::Responder(sink),
                           record_dispatch);
  EXPECT_EQ(sink->answers.size(), 1u);
  return sink->answers.empty() ? bridge::Answer{} : sink->answers.front();
}

// The fields are, in order: window label, webview label, page URL, and local flag.
bridge::Caller local_caller() { return bridge::Caller{"main", "main", "tavu://localhost/", true}; }
bridge::Caller outside_caller() {
  return bridge::Caller{"kaynak", "kaynak", "https://kaynak.test/", false};
}

}  // namespace

TEST(WireCalls, RefusalsNeverCarryInvalidUtf8) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string name, body;
    std::optional<bridge::Caller> caller;
    std::string want;
  } cases[] = {
      {"\xC3", "{}", outside_caller(), "command " + R + " not allowed by the access list"},
      {"\xC3\x28", "{}", std::nullopt, "command " + R + "( not allowed by the access list"},
      {"e2e_mark", "{}", outside_caller(), "command e2e_mark not allowed by the access list"},
      // A page not ours holds no right at all: plugin commands, known or not,
      // are refused by the transport, never looked up.
      {"plugin:app|version", "{}", outside_caller(),
       "command plugin:app|version not allowed by the access list"},
      {"plugin:nothing|here", "{}", outside_caller(),
       "command plugin:nothing|here not allowed by the access list"},
      {"byo_stop", "conv=c1", local_caller(),
       "invalid arguments for command `byo_stop`: the call's body is not JSON ("},
      {"\xFF", "{bozuk \xC3", local_caller(), "invalid arguments for command `" + R + "`"},
      {"plugin:event|emit",
       "{\"event\":\"e\",\"payload\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       local_caller(),
       "invalid arguments for command `plugin:event|emit`: the arguments nest deeper than 128 "
       "levels"},
  };
  // Refusals are matched by prefix, because a "not JSON" message goes on with the parser's
  // details. No refused call may reach dispatch.
  for (const auto& c : cases) {
    bridge::WireCall w;
    w.name = c.name;
    w.body = c.body;
    bridge::Answer a = run_wire(std::move(w), c.caller);
    EXPECT_EQ(a.kind, bridge::Answer::Kind::rejection) << c.want;
    ASSERT_TRUE(a.json.is_string());
    EXPECT_EQ(a.json.get<std::string>().rfind(c.want, 0), 0u) << a.json.get<std::string>();
    EXPECT_NO_THROW(a.json.dump());
    EXPECT_TRUE(g_dispatched.empty()) << c.want;
  }
}

// The bridge scheme's path carries the name URI-escaped; a NUL, which the
// other transport cannot carry, is as malformed as a broken escape.
TEST(WireCalls, NamesFromTheSchemesPath) {
  struct Case {
    std::string_view escaped;
    std::optional<std::string> name;
  } cases[] = {
      {"byo_status", "byo_status"},
      {"plugin%3Ahttp%7Cfetch", "plugin:http|fetch"},
      {"%C3%28", "\xC3("},  // bytes; made text later
      {"a%2500b", "a%00b"},
      {"", ""},
      {"%zz", std::nullopt},
      {"byo_status%", std::nullopt},
      {"byo_status%0", std::nullopt},
      {"%00", std::nullopt},
      {"byo_status%00", std::nullopt},
      {"plugin%3Ahttp%7Cfetch%00x", std::nullopt},
  };
  // Percent escapes are decoded, and `%2500` yields the literal text `%00`. A broken escape, or a
  // decoded NUL anywhere in the name, gives nothing. An empty path gives an empty name.
  for (const auto& c : cases) EXPECT_EQ(bridge::name_from_path(c.escaped), c.name) << c.escaped;
}

TEST(WireCalls, OnlyLocalPagesOfOurViewsAreAdmitted) {
  // Only a caller that is present and whose page is local is admitted.
  EXPECT_TRUE(bridge::admits(local_caller()));
  EXPECT_FALSE(bridge::admits(outside_caller()));
  EXPECT_FALSE(bridge::admits(std::nullopt));
  // The main window after it navigated away from the asset origin.
  EXPECT_FALSE(bridge::admits(bridge::Caller{"main", "main", "https://kaynak.test/", false}));

  auto sink = std::make_shared<Recorder>();
  // `refuse_long_name` answers once, with a fixed rejection that states the 256-byte limit.
  bridge::refuse_long_name(bridge::Responder(sink));
  ASSERT_EQ(sink->answers.size(), 1u);
  EXPECT_EQ(sink->answers[0].json, "a command name longer than 256 bytes is not allowed");
}

TEST(WireCalls, ArgumentsAndHeadersReachTheCommandDecoded) {
  bridge::WireCall json;
  json.name = "byo_stop";
  // The lone surrogate in the body is mended before dispatch. The answer is the JSON null from
  // `record_dispatch`.
  json.body = R"({"conv":"c\ud83d"})";
  EXPECT_EQ(run_wire(std::move(json), local_caller()).kind, bridge::Answer::Kind::json);
  ASSERT_EQ(g_dispatched.size(), 1u);
  EXPECT_EQ(std::get<bridge::Json>(g_dispatched[0].args).at("conv"), "c\xEF\xBF\xBD");

  bridge::WireCall raw;
  raw.name = "save_download";
  raw.raw = true;
  raw.body = std::string("\x00\xFF", 2);
  // In the dispatched body, `Content-Type` is not passed on, names are lowercased, and an
  // ill-formed value is mended to `R`.
  raw.headers = {
      {"X-Name", "Karar.pdf"}, {"Content-Type", "application/octet-stream"}, {"x-bad", "\xFF"}};
  run_wire(std::move(raw), local_caller());
  ASSERT_EQ(g_dispatched.size(), 1u);
  const bridge::RawBody* body = g_dispatched[0].raw_body();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->body, std::string("\x00\xFF", 2));
  EXPECT_EQ(body->headers, (bridge::Headers{{"x-name", "Karar.pdf"}, {"x-bad", "\xEF\xBF\xBD"}}));

  // The channel's headers: only string values, as a fetch could send them.
  EXPECT_EQ(bridge::headers_from_json(R"({"x-name":"a","x-n":5,"x-o":null})"),
            (bridge::Headers{{"x-name", "a"}}));
  EXPECT_TRUE(bridge::headers_from_json("not json").empty());
}

TEST(WireCalls, AnswersAreEncodedOnce) {
  auto rejected =
      bridge::encode_answer(bridge::Answer::reject(bridge::Json(std::string("bozuk \xC3"))));
  EXPECT_FALSE(rejected.ok);
  EXPECT_FALSE(rejected.raw);
  EXPECT_EQ(rejected.json, "\"bozuk \xEF\xBF\xBD\"");
  auto ordered =
      bridge::encode_answer(bridge::Answer::value(bridge::Json{{"found", false}, {"error", "x"}}));
  EXPECT_TRUE(ordered.ok);
  EXPECT_EQ(ordered.json, R"({"found":false,"error":"x"})");
  auto raw = bridge::encode_answer(bridge::Answer::raw("\x01\x02"));
  EXPECT_TRUE(raw.ok && raw.raw);
  EXPECT_EQ(raw.bytes, "\x01\x02");
}
