/*
 * Checks content_disposition_file_name on a table of Content-Disposition headers, feeding each one
 * both as the raw bytes and after through_webkit has widened every byte into UTF-8, and expecting
 * the same name both ways. The cases expect filename* to win over the quoted name whatever their
 * order, a quoted name to be read as UTF-8 when all of it decodes and as Latin-1 otherwise, and no
 * name for a missing or empty parameter or a null header.
 */
#include "framework/gtk/content_disposition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/text/utf8.hpp"

using tavu::gtk::content_disposition_file_name;

namespace {

// The header as WebKit's header store hands it over: each byte read as
// Latin-1 and written as UTF-8.
std::string through_webkit(const std::string& raw) {
  // Each byte is taken as a code point from 0 to 255, so ASCII passes unchanged and a byte such as
  // 0xE9 becomes C3 A9.
  std::string out;
  for (unsigned char b : raw) tavu::text::append_utf8(out, b);
  return out;
}

struct Case {
  const char* what;
  std::string header;  // the bytes as sent
  // std::nullopt when the header yields no file name.
  std::optional<std::string> name;
};

TEST(ContentDispositionFileName, Table) {
  // In "UTF-8 then a stray byte", ş is two bytes that would decode, but the stray E9 makes the
  // whole name Latin-1, so each of the three bytes widens on its own.
  const Case cases[] = {
      {"quoted, raw UTF-8", "attachment; filename=\"Karar ğüşıöçİ.pdf\"", "Karar ğüşıöçİ.pdf"},
      {"quoted, Latin-1", "attachment; filename=\"caf\xE9.txt\"", "café.txt"},
      {"quoted, UTF-8 then a stray byte: all Latin-1", "attachment; filename=\"ş\xE9.pdf\"",
       "\xC3\x85\xC2\x9F\xC3\xA9.pdf"},
      {"a token", "attachment; filename=Karar.pdf", "Karar.pdf"},
      {"a quoted pair", "attachment; filename=\"a\\\"b.pdf\"", "a\"b.pdf"},
      {"a Latin-1 byte in another parameter", "attachment; title=\"\xE9\"; filename=\"ş.pdf\"",
       "ş.pdf"},
      // filename* wins, before or after the quoted name
      {"both, quoted first", "attachment; filename=\"a.pdf\"; filename*=UTF-8''%C5%9F.pdf",
       "ş.pdf"},
      {"both, extended first", "attachment; filename*=UTF-8''%C5%9F.pdf; filename=\"Karar ğ.pdf\"",
       "ş.pdf"},
      {"both, quoted Latin-1",
       "attachment; filename=\"caf\xE9.txt\"; filename*=UTF-8''Karar%20%C4%9F.pdf", "Karar ğ.pdf"},
      {"an unknown charset leaves the quoted name",
       "attachment; filename*=koi8-r''%C1; filename=\"Karar ğ.pdf\"", "Karar ğ.pdf"},
      {"extended, ISO-8859-1", "attachment; filename*=iso-8859-1''caf%E9.txt", "café.txt"},
      {"extended, escapes that are not UTF-8", "attachment; filename*=UTF-8''caf%E9.txt",
       "café.txt"},
      {"extended UTF-8 is read once", "attachment; filename*=UTF-8''a%C3%83%C2%A9.pdf", "aÃ©.pdf"},
      // format characters are the sanitizer's to replace
      {"extended, U+202E", "attachment; filename*=UTF-8''photo%E2%80%AEgpj.sh",
       "photo\xE2\x80\xAEgpj.sh"},
      {"quoted, U+202E", "attachment; filename=\"photo\xE2\x80\xAEgpj.sh\"",
       "photo\xE2\x80\xAEgpj.sh"},
      // no name
      {"no parameters", "attachment", std::nullopt},
      {"an empty name", "attachment; filename=\"\"", std::nullopt},
      {"no file name", "inline; name=\"x\"", std::nullopt},
  };
  // Every case runs twice, so the widening done by through_webkit must not change the name that
  // comes back.
  for (const auto& c : cases) {
    EXPECT_EQ(content_disposition_file_name(c.header.c_str()), c.name) << c.what << ", as sent";
    const std::string handed = through_webkit(c.header);
    EXPECT_EQ(content_disposition_file_name(handed.c_str()), c.name)
        << c.what << ", through WebKit";
  }
  EXPECT_EQ(content_disposition_file_name(nullptr), std::nullopt);
}

}  // namespace
