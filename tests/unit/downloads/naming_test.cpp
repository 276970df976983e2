#include "src/downloads/naming.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "framework/text/utf8.hpp"

using namespace tavu::downloads;

namespace {

struct Case {
  std::string in;
  std::string out;
};

std::string rep(char c, size_t n) { return std::string(n, c); }

const std::string NBSP = "\xC2\xA0";
const std::string EM_SPACE = "\xE2\x80\x83";
// Format characters (Cf): invisible, some change the direction of the text.
const std::string RLO = "\xE2\x80\xAE";        // U+202E right-to-left override
const std::string RLM = "\xE2\x80\x8F";        // U+200F right-to-left mark
const std::string LRI = "\xE2\x81\xA6";        // U+2066 left-to-right isolate
const std::string PDI = "\xE2\x81\xA9";        // U+2069 pop directional isolate
const std::string ZWSP = "\xE2\x80\x8B";       // U+200B zero-width space
const std::string BOM = "\xEF\xBB\xBF";        // U+FEFF
const std::string TAG_A = "\xF3\xA0\x81\x81";  // U+E0041 tag letter A

TEST(SanitizeFileName, Table) {
  const Case cases[] = {
      // nothing usable left
      {"", "indirilen-dosya"},
      {"...", "indirilen-dosya"},
      {"   ", "indirilen-dosya"},
      {". . .", "indirilen-dosya"},
      {NBSP + "." + EM_SPACE, "indirilen-dosya"},
      // forbidden characters
      {"a/b:c?.pdf", "a_b_c_.pdf"},
      {"a\tb.txt", "a_b.txt"},
      {"a\nb.txt", "a_b.txt"},
      {"Karar: 2023/15.pdf", "Karar_ 2023_15.pdf"},
      {"\"*<>|\\x", "______x"},
      // format characters go as control characters do
      {"photo" + RLO + "gpj.sh", "photo_gpj.sh"},
      {RLO, "_"},
      {"rapor" + RLM + ".pdf", "rapor_.pdf"},
      {"a" + LRI + "b" + PDI + ".txt", "a_b_.txt"},
      {ZWSP + "x" + ZWSP + ".pdf" + ZWSP, "_x_.pdf_"},
      {BOM + ".env", "_.env"},
      {"x" + TAG_A + ".txt", "x_.txt"},
      // ... and count as one character each when the name is cut
      {rep('a', 197) + RLO + "bb", rep('a', 197) + "_bb"},
      // leading dots and surrounding white space
      {".env", "env"},
      {"  ..rapor.pdf  ", "rapor.pdf"},
      {". .x", ".x"},
      // dots are removed once, so dots after white space may lead
      {"  ...  ..rapor.td", "..rapor.td"},
      {"rapor. . ", "rapor"},
      {NBSP + "rapor" + NBSP, "rapor"},
      {EM_SPACE + "dilekçe.udf" + EM_SPACE, "dilekçe.udf"},
      // a tab is replaced before trimming, so it is not white space any more
      {"\tx\t", "_x_"},
      // only "." and U+0020 go at the end after the cut
      {"x" + EM_SPACE + ".", "x" + EM_SPACE},
      // letters of any script, brackets, inner spaces stay
      {"Özet [son] (2).PDF", "Özet [son] (2).PDF"},
      {"قرار.pdf", "قرار.pdf"},
      // length: bytes, never splitting a character
      {rep('a', 250), rep('a', 200)},
      {rep('a', 199) + "ş", rep('a', 199)},
      {rep('a', 198) + "ş", rep('a', 198) + "ş"},
      {rep('a', 198) + NBSP + "bbbb", rep('a', 198) + NBSP},
      {rep('a', 199) + ".pdf", rep('a', 199)},
      {rep('a', 198) + " .pdf", rep('a', 198)},
      // ill-formed UTF-8 is read lossily
      {"\xFF.pdf", "\xEF\xBF\xBD.pdf"},
  };
  for (const auto& c : cases) {
    std::string got = sanitize_file_name(c.in);
    EXPECT_EQ(got, c.out) << "input: [" << c.in << "]";
    EXPECT_LE(got.size(), MAX_FILE_NAME_BYTES);
  }
}

TEST(ReplaceForbiddenChars, ReplacesExactlyTheListedCharacters) {
  std::string all;
  for (char32_t c : {U'"', U'*', U'/', U':', U'<', U'>', U'?', U'\\', U'|'}) all.push_back(char(c));
  EXPECT_EQ(replace_forbidden_chars(all), rep('_', 9));

  // C0 controls, DEL and the C1 block, NUL included.
  std::string controls(1, '\0');
  for (int c = 1; c <= 0x1F; ++c) controls.push_back(char(c));
  controls.push_back('\x7F');
  controls += "\xC2\x80\xC2\x85\xC2\x9F";  // U+0080, U+0085, U+009F
  EXPECT_EQ(replace_forbidden_chars(controls), rep('_', 32 + 1 + 3));

  // Format characters (Cf) from across the planes: soft hyphen, Arabic
  // letter mark, the zero-width and bidi controls, word joiner, BOM, the
  // interlinear annotation marks, a tag character.
  const char32_t format[] = {0xAD,   0x600,  0x61C,   0x200B,  0x200C, 0x200D, 0x200E,
                             0x200F, 0x202A, 0x202E,  0x2060,  0x2066, 0x2069, 0xFEFF,
                             0xFFF9, 0xFFFB, 0xE0001, 0xE0041, 0xE007F};
  for (char32_t c : format) {
    std::string one;
    tavu::text::append_utf8(one, c);
    EXPECT_EQ(replace_forbidden_chars("a" + one + "b"), "a_b") << std::hex << uint32_t(c);
  }

  // Neighbours of the replaced ranges and ordinary punctuation stay.
  const std::string kept = " !#$%&'()+,-.;=@[]^`{}~" + NBSP + "\xC2\xA1" + "ğüşıöçĞÜŞİÖÇ" +
                           // U+00AC, U+00AE, U+200A hair space, U+2010 hyphen,
                           // U+2065 (unassigned, between two Cf), U+FEFE
                           "\xC2\xAC\xC2\xAE\xE2\x80\x8A\xE2\x80\x90\xE2\x81\xA5\xEF\xBB\xBE";
  EXPECT_EQ(replace_forbidden_chars(kept), kept);
  // Below U+0600 exactly the listed punctuation, the controls and the soft
  // hyphen go, as ICU's categories say.
  for (char32_t c = 0; c < 0x600; ++c) {
    std::string one;
    tavu::text::append_utf8(one, c);
    const bool listed =
        c < 0x80 && std::string_view("\"*/:<>?\\|").find(char(c)) != std::string_view::npos;
    const bool gone = listed || u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR ||
                      u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
    EXPECT_EQ(replace_forbidden_chars(one), gone ? "_" : one) << std::hex << uint32_t(c);
  }
  // Leaves white space and dots alone: that is the later steps' work.
  EXPECT_EQ(replace_forbidden_chars(" .a. "), " .a. ");
}

TEST(NumberedName, SplitsAtTheLastDotUnlessItIsFirst) {
  struct N {
    std::string name;
    std::uint64_t n;
    std::string out;
  };
  const N cases[] = {
      {"karar.pdf", 1, "karar (1).pdf"},
      {"karar.pdf", 2, "karar (2).pdf"},
      {"arsiv.tar.gz", 1, "arsiv.tar (1).gz"},
      {"BENIOKU", 1, "BENIOKU (1)"},
      {".x", 1, ".x (1)"},
      {"a.b.", 3, "a.b (3)."},
      {"x", 1000, "x (1000)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_name(split_stem_extension(c.name), c.n), c.out) << c.name;
}

}  // namespace
