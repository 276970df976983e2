/*
 * Checks the text helpers: lenient and exact percent decoding, ASCII-only case folding, hex digits
 * and trimming, HTTP token and field-value syntax, and JSON serialization of ill-formed UTF-8.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "framework/text/ascii.hpp"
#include "framework/text/http_token.hpp"
#include "framework/text/json_text.hpp"
#include "framework/text/percent.hpp"

using namespace tavu;

namespace {

TEST(Percent, LenientKeepsWhatIsNotAnEscapeAndExactRefusesIt) {
  struct Case {
    std::string in;
    std::string lenient;
    std::optional<std::string> exact;
  };
  // Lenient decoding copies any '%' that lacks two hex digits after it and goes on; exact decoding
  // rejects the whole input. For "%%41", lenient keeps the first '%' and decodes "%41" to 'A'.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a%20b", "a b", "a b"},
      {"%e2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz%41", "%zzA", std::nullopt},
      {"%%41", "%A", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percent_decode(c.in), c.lenient) << c.in;
    EXPECT_EQ(text::percent_decode_exact(c.in), c.exact) << c.in;
  }
}

TEST(Ascii, CaseHexAndTrimTouchOnlyAscii) {
  EXPECT_EQ(text::ascii_lowered("AbZ-@[\xC4\xB0"), "abz-@[\xC4\xB0");  // U+0130 untouched
  EXPECT_TRUE(text::ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(text::ascii_iequals("\xC4\xB0", "i"));
  EXPECT_EQ(text::hex_value('f'), 15);
  EXPECT_EQ(text::hex_value('F'), 15);
  EXPECT_EQ(text::hex_value('g'), -1);
  EXPECT_EQ(text::trim(" \t a b\t "), "a b");
  // The second argument replaces the default set of characters to trim.
  EXPECT_EQ(text::trim("\r\n a \r\n", " \t\r\n"), "a");
  EXPECT_EQ(text::trim("\r a\r"), "\r a\r");  // OWS is SP and HTAB only
}

TEST(HttpSyntax, TokenIsTcharOnlyAndFieldValueCannotEndItsLine) {
  for (std::string_view good : {"GET", "x-tavu-a", "!#$%&'*+-.^_`|~09azAZ"})
    EXPECT_TRUE(text::is_http_token(good)) << good;
  // The empty string is not a token, and neither are separators, DEL or any non-ASCII byte.
  for (std::string_view bad : {"", "a b", "a:b", "a\"", "a\x7F", "\xC3\xA7", "{}"})
    EXPECT_FALSE(text::is_http_token(bad)) << bad;
  EXPECT_TRUE(text::is_http_field_value("a b\t\xC3\xA7"));
  // The explicit length is needed for the NUL case, because a plain literal would stop at the NUL.
  for (std::string_view bad :
       {std::string_view("a\rb"), std::string_view("a\nb"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(text::is_http_field_value(bad));
}

TEST(JsonText, IllFormedUtf8IsReplacedNotThrown) {
  // The bad byte is replaced by the shown sequence instead of making serialization throw.
  EXPECT_EQ(text::json_text(nlohmann::ordered_json{{"k", "a\xFF"}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
