#include "src/downloads/naming.hpp"

#include <unicode/uchar.h>

#include "framework/text/utf8.hpp"

namespace tavu::downloads {

namespace {

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      // Format characters (bidi controls, zero-width, BOM) are invisible and
      // can make a name read as another: "photo", U+202E, "gpj.sh" shows as
      // "photohs.jpg". They go as control characters do. Below U+0600 the
      // soft hyphen is the only one, which spares Latin letters the lookup.
      if (text::is_control(c)) return true;
      if (c < 0x600) return c == 0xAD;
      return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
  }
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
  return out;
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) text::append_utf8(out, c);
  return out;
}

std::u32string_view trim_white_space(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Names come from JSON strings, headers decoded lossily and file-system
// paths; anything that is not valid UTF-8 by now is read lossily.
std::u32string decode_any(std::string_view name) {
  if (text::is_valid_utf8(name)) return decode(name);
  return decode(text::lossy_utf8(name));
}

}  // namespace

std::string replace_forbidden_chars(std::string_view name) {
  std::u32string cps = decode_any(name);
  for (char32_t& c : cps)
    if (is_forbidden(c)) c = U'_';
  return encode(cps);
}

std::string sanitize_file_name(std::string_view name) {
  std::u32string cps = decode_any(name);
  for (char32_t& c : cps)
    if (is_forbidden(c)) c = U'_';

  std::u32string_view s = trim_white_space(cps);
  while (!s.empty() && s.front() == U'.') s.remove_prefix(1);
  s = trim_white_space(s);
  if (s.empty()) return std::string(FALLBACK_FILE_NAME);

  size_t bytes = 0, keep = 0;
  for (; keep < s.size(); ++keep) {
    size_t n = text::utf8_length(s[keep]);
    if (bytes + n > MAX_FILE_NAME_BYTES) break;
    bytes += n;
  }
  s = s.substr(0, keep);
  while (!s.empty() && (s.back() == U'.' || s.back() == U' ')) s.remove_suffix(1);
  if (s.empty()) return std::string(FALLBACK_FILE_NAME);
  return encode(s);
}

StemAndExtension split_stem_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_name(const StemAndExtension& parts, std::uint64_t n) {
  std::string out;
  out.reserve(parts.stem.size() + parts.extension.size() + 24);
  out += parts.stem;
  out += " (";
  out += std::to_string(n);
  out += ')';
  out += parts.extension;
  return out;
}

}  // namespace tavu::downloads
