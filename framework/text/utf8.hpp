// UTF-8 validity, repair and decoding (Unicode 15, §3.9 "Unicode Encoding Forms").
#pragma once

#include <string>
#include <string_view>

namespace tavu::text {

// True when s is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);

// s with every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view s);

// Decodes the scalar value at s[i] (i < s.size()) and advances i past it. An
// ill-formed sequence reads as one U+FFFD per maximal ill-formed subpart, as
// lossy_utf8 replaces it.
char32_t next_code_point(std::string_view s, size_t& i);

// A C0 or C1 control character, or DEL (U+0000 to U+001F, U+007F to U+009F).
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The number of bytes of a scalar value's UTF-8 form.
constexpr size_t utf8_length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tavu::text
