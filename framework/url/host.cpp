#include "framework/url/host.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <functional>

#include "framework/text/ascii.hpp"
#include "framework/text/percent.hpp"

namespace tavu::url::detail {

namespace {

// Bit 1: forbidden host code point; bit 2: forbidden domain code point.
constexpr std::array<std::uint8_t, 256> kForbidden = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char* p = "\t\n\r #/:<>?@[\\]^|"; *p; ++p) t[static_cast<unsigned char>(*p)] = 3;
  t[0] = 3;
  for (int c = 1; c <= 0x1F; ++c) t[c] |= 2;
  t['%'] |= 2;
  t[0x7F] |= 2;
  return t;
}();

inline bool is_forbidden_host(unsigned char c) { return kForbidden[c] & 1; }
inline bool is_forbidden_domain(unsigned char c) { return kForbidden[c] & 2; }

constexpr char kUpperHex[] = "0123456789ABCDEF";

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal
// ("0x" prefix). Values past 2^32 saturate: they fail later either way.
bool ipv4_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (unsigned char c : s) {
    int d = text::hex_value(static_cast<char>(c));
    if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
    v = v * radix + static_cast<unsigned>(d);
    if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;
  }
  out = v;
  return true;
}

// Whether the last label makes the host an IPv4 address (which must then
// parse as one), so that "1.2.3.4" style hosts cannot pass as domains.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (unsigned char c : last) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
  }
  if (digits) return true;
  std::uint64_t v;
  return ipv4_number(last, v);
}

bool parse_ipv4(std::string_view s, std::uint32_t& out) {
  std::uint64_t numbers[4];
  size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return false;
    if (!ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t v = last;
  for (size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  out = static_cast<std::uint32_t>(v);
  return true;
}

void serialize_ipv4(std::uint32_t v, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    unsigned n = (v >> (8 * i)) & 0xFF;
    char buf[4];
    int len = 0;
    if (n >= 100) buf[len++] = static_cast<char>('0' + n / 100);
    if (n >= 10) buf[len++] = static_cast<char>('0' + n / 10 % 10);
    buf[len++] = static_cast<char>('0' + n % 10);
    out.append(buf, len);
    if (i) out.push_back('.');
  }
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out.push_back('[');
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out.append(i == 0 ? "::" : ":");
      i += best - 1;
      continue;
    }
    std::uint16_t v = a[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out.push_back(hex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

const char* parse_opaque_host(std::string_view input, std::string& out) {
  for (unsigned char c : input) {
    if (is_forbidden_host(c)) return kInvalidDomainCharacter;
  }
  for (unsigned char c : input) {
    if (c <= 0x1F || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return nullptr;
}

}  // namespace

bool parse_dotted_ipv4(std::string_view input, std::uint32_t& out) {
  if (input.empty() || !ends_in_a_number(input)) return false;
  return parse_ipv4(input, out);
}

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  size_t n = in.size();
  size_t p = 0;
  int piece = 0;
  int compress = -1;
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && text::is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(text::hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) < '0' || at(p) > '9') return false;
        while (at(p) >= '0' && at(p) <= '9') {
          int number = at(p) - '0';
          if (v4 == -1) {
            v4 = number;
          } else if (v4 == 0) {
            return false;
          } else {
            v4 = v4 * 10 + number;
          }
          if (v4 > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

namespace {

// The URL Standard's options for UTS #46: CheckBidi and CheckJoiners on,
// Nontransitional_Processing, UseSTD3ASCIIRules off (CheckHyphens and
// VerifyDnsLength off are applied by ignoring their error bits below).
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// Errors that only CheckHyphens and VerifyDnsLength would raise.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of `domain` into `out` (resized to fit); the error bits,
// or a negative value when ICU itself failed.
std::int64_t run_uts46(const UIDNA* idna, std::string_view domain, std::string& out) {
  // Mapping can lengthen a domain (one code point to several), so the first
  // try leaves room and a second one takes the exact size ICU asks for.
  int32_t capacity = static_cast<int32_t>(domain.size() * 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(static_cast<size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      capacity = n;
      continue;
    }
    if (U_FAILURE(status)) return -1;
    out.resize(static_cast<size_t>(n));
    return info.errors & ~kIgnoredErrors;
  }
  return -1;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_a_label(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// RFC 5890's LDH label: ASCII letters, digits and hyphens, no hyphen at either
// end; an A-label stands for its Unicode form and is not one here.
bool is_ldh_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-' || is_a_label(label))
    return false;
  for (char c : label) {
    bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!letter && !is_ascii_digit(c) && c != '-') return false;
  }
  return true;
}

// A label of the ASCII form that holds a character of Bidi class R, AL or AN
// once decoded. Only an A-label can: every other label here is ASCII.
bool is_rtl_label(const UIDNA* idna, std::string_view label) {
  if (!is_a_label(label)) return false;
  // Each decoded code point takes at least one character of the label.
  std::string buf(label.size() * 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n =
      uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), buf.data(),
                               static_cast<int32_t>(buf.size()), &info, &status);
  if (U_FAILURE(status)) return true;  // cannot tell: what follows keeps ICU's verdict
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(buf.data(), i, n, c);
    UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

// ICU applies the Bidi rule to every label of a Bidi domain. RFC 5893 section
// 2 exempts LDH labels "as long as a label that starts with an ASCII digit
// does not come after a right-to-left label" (the URL rules rest on it to
// accept "1.\u064A"). `rest` is the ASCII form without the labels so exempt;
// false when there are none.
bool without_exempt_labels(const UIDNA* idna, std::string_view ascii, std::string& rest) {
  bool dropped = false, rtl_before = false, first = true;
  size_t i = 0;
  while (true) {
    size_t dot = ascii.find('.', i);
    std::string_view label =
        ascii.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (is_ldh_label(label) && !(rtl_before && is_ascii_digit(label.front()))) {
      dropped = true;
    } else {
      if (!first) rest.push_back('.');
      rest.append(label);
      first = false;
      rtl_before = rtl_before || is_rtl_label(idna, label);
    }
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return dropped;
}

}  // namespace

bool idna_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > static_cast<size_t>(INT32_MAX / 4)) return false;
  std::string ascii;
  std::int64_t errors = run_uts46(idna, domain, ascii);
  if (errors == UIDNA_ERROR_BIDI) {
    std::string rest, again;
    if (without_exempt_labels(idna, ascii, rest) && run_uts46(idna, rest, again) == 0) errors = 0;
  }
  if (errors != 0) return false;
  out.append(ascii);
  return true;
}

namespace {

// Taking a domain through UTS #46 costs microseconds, and the addresses of
// one site share their host; so the last results are kept per thread. Same
// input, same answer: the cache changes no result.
bool cached_idna_to_ascii(std::string_view domain, std::string& out) {
  struct Entry {
    std::string domain;
    std::string ascii;
    bool ok = false;
    bool used = false;
  };
  constexpr size_t kSlots = 64, kLongest = 256;
  thread_local std::array<Entry, kSlots> cache;
  if (domain.size() > kLongest) return idna_to_ascii(domain, out);
  Entry& e = cache[std::hash<std::string_view>{}(domain) % kSlots];
  if (e.used && e.domain == domain) {
    out.append(e.ascii);
    return e.ok;
  }
  const size_t start = out.size();
  bool ok = idna_to_ascii(domain, out);
  e.domain.assign(domain);
  e.ascii.assign(ok ? std::string_view(out).substr(start) : std::string_view{});
  e.ok = ok;
  e.used = true;
  return ok;
}

}  // namespace

const char* parse_host(std::string_view input, bool special, std::string& out, HostKind& kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::array<std::uint16_t, 8> pieces;
    if (!parse_ipv6(input.substr(1, input.size() - 2), pieces)) return kInvalidIpv6;
    serialize_ipv6(pieces, out);
    kind = HostKind::ipv6;
    return nullptr;
  }
  if (!special) {
    kind = input.empty() ? HostKind::empty : HostKind::opaque;
    return parse_opaque_host(input, out);
  }

  // Percent-decode, then take the domain to ASCII. A plain ASCII domain with
  // no "xn--" label only needs lower-casing.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = text::percent_decode(input);
    domain = decoded;
  }

  const size_t start = out.size();
  bool needs_idna = false;
  for (unsigned char c : domain) {
    if (c >= 0x80) {
      needs_idna = true;
      break;
    }
  }
  if (!needs_idna) {
    out.append(domain);
    for (size_t k = start; k < out.size(); ++k) out[k] = text::ascii_lower(out[k]);
    // An "xn--" label needs validating.
    std::string_view lowered(out.data() + start, out.size() - start);
    for (size_t at = lowered.find("xn--"); at != std::string_view::npos;
         at = lowered.find("xn--", at + 1)) {
      if (at == 0 || lowered[at - 1] == '.') {
        needs_idna = true;
        out.resize(start);
        break;
      }
    }
  }
  if (needs_idna) {
    if (!cached_idna_to_ascii(domain, out)) {
      out.resize(start);
      return kInvalidIdn;
    }
    if (out.size() == start) return kInvalidIdn;
  }
  std::string_view ascii(out.data() + start, out.size() - start);
  for (unsigned char c : ascii) {
    if (is_forbidden_domain(c)) {
      out.resize(start);
      return kInvalidDomainCharacter;
    }
  }
  if (ends_in_a_number(ascii)) {
    std::uint32_t v;
    if (!parse_ipv4(ascii, v)) {
      out.resize(start);
      return kInvalidIpv4;
    }
    out.resize(start);
    serialize_ipv4(v, out);
    kind = HostKind::ipv4;
    return nullptr;
  }
  kind = HostKind::domain;
  return nullptr;
}

}  // namespace tavu::url::detail
