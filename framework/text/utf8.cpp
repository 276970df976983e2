/*
 * Validates, repairs and decodes UTF-8, and encodes scalar values back into it. sequence_length is
 * the only place that judges a multi-byte sequence. is_valid_utf8 stops at its first failure.
 * lossy_utf8 and next_code_point both skip the length of the maximal ill-formed subpart it
 * reports, so they put U+FFFD at the same points.
 */
#include "framework/text/utf8.hpp"

namespace tavu::text {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 with `bad` set to
// the length of its maximal ill-formed subpart (at least 1).
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 could only start overlong forms, and F5 to FF start nothing, so they
  // reach the else branch with bad = 1.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // A second byte below A0 after E0 would be overlong; above 9F after ED it would encode a
    // surrogate D800 to DFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // A second byte below 90 after F0 is overlong; above 8F after F4 it exceeds U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A truncated sequence counts its lead byte and the continuation bytes already accepted: E2 82
    // at the end gives bad = 2. A wrong byte is not counted, so E2 41 gives bad = 1 and 41 is read
    // afresh.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t n = sequence_length(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = sequence_length(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Checked like lossy_utf8, so that a caller scanning any bytes never reads
  // past the end and sees the same text as it would after lossy_utf8.
  size_t bad = 0;
  const size_t n = sequence_length(s, i, bad);
  if (n == 0) {
    i += bad;
    return 0xFFFD;
  }
  auto b = [&](size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
  };
  char32_t cp;
  if (n == 2) {
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (static_cast<char32_t>(c & 0x1F) << 6) | b(1);
  } else if (n == 3) {
    cp = (static_cast<char32_t>(c & 0x0F) << 12) | (b(1) << 6) | b(2);
  } else {
    cp = (static_cast<char32_t>(c & 0x07) << 18) | (b(1) << 12) | (b(2) << 6) | b(3);
  }
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tavu::text
