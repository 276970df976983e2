#include "src/downloads/naming.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tavu::downloads;

namespace {

struct Case {
  std::string in;
  std::string out;
};

std::string rep(char c, size_t n) { return std::string(n, c); }

const std::string NBSP = "\xC2\xA0";
const std::string EM_SPACE = "\xE2\x80\x83";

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

  // Neighbours of the replaced ranges and ordinary punctuation stay.
  const std::string kept = " !#$%&'()+,-.;=@[]^`{}~" + NBSP + "\xC2\xA1" + "ğüşıöçĞÜŞİÖÇ";
  EXPECT_EQ(replace_forbidden_chars(kept), kept);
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
