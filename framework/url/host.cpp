#include "framework/url/host.hpp"

#include "framework/os/text.hpp"

#include <idn2.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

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

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
    int d = hex_value(c);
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
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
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

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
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
    while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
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

constexpr int kIdnFlags = IDN2_NONTRANSITIONAL;

// libidn2 on one label; false when it refuses it.
bool lookup_label(const std::string& label, std::string& out) {
  char* result = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), reinterpret_cast<uint8_t**>(&result),
                          kIdnFlags);
  if (rc == IDN2_OK) out.append(result);
  std::free(result);
  return rc == IDN2_OK;
}

// The Unicode form of an A-label ("xn--..."), as UTF-8.
bool decode_a_label(std::string_view a_label, std::string& out) {
  std::string in(a_label);
  char* result = nullptr;
  int rc = idn2_to_unicode_8z8z(in.c_str(), &result, 0);
  if (rc == IDN2_OK) out.assign(result);
  std::free(result);
  return rc == IDN2_OK;
}

char32_t next_cp(std::string_view s, size_t& i) { return tavu::os::next_code_point(s, i); }

// RFC 5893 for the labels that libidn2 cannot judge on their own: once any
// label of the domain is right-to-left, every left-to-right label must start
// with a strong left-to-right character, hold only L, EN, ES, CS, ET, ON, BN
// and NSM, and end (before trailing marks) with L or EN.
bool ltr_label_ok_in_bidi_domain(std::string_view label) {
  if (label.empty()) return true;
  size_t i = 0;
  bool first = true;
  int last = -1;
  while (i < label.size()) {
    int d = u_charDirection(static_cast<UChar32>(next_cp(label, i)));
    if (first && d != U_LEFT_TO_RIGHT) return false;
    first = false;
    switch (d) {
      case U_LEFT_TO_RIGHT:
      case U_EUROPEAN_NUMBER:
        last = d;
        break;
      case U_DIR_NON_SPACING_MARK:
        break;
      case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL:
        last = d;
        break;
      default:
        return false;
    }
  }
  return last == U_LEFT_TO_RIGHT || last == U_EUROPEAN_NUMBER;
}

bool is_rtl_label(std::string_view label) {
  size_t i = 0;
  while (i < label.size()) {
    int d = u_charDirection(static_cast<UChar32>(next_cp(label, i)));
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

}  // namespace

bool idna_to_ascii(std::string_view domain, std::string& out) {
  // Labels go to libidn2 one at a time, and only those that need it: its
  // hyphen rules (which the URL rules switch off) then never reject a plain
  // ASCII label of a mixed domain. libidn2 judges each label on its own, so
  // the Bidi rule across labels is checked here.
  bool any_rtl = false, ltr_ok = true;
  auto judge = [&](std::string_view unicode) {
    if (is_rtl_label(unicode)) {
      any_rtl = true;
    } else if (!ltr_label_ok_in_bidi_domain(unicode)) {
      ltr_ok = false;
    }
  };
  // An A-label is valid only when its Unicode form is in mapped form, so
  // that mapping and encoding it again gives the same A-label (libidn2 alone
  // lets "xn--lsh", U+2480, through). `raw` is the label as given, when
  // it was Unicode: a label that decodes back to it needs no second look.
  std::string unicode, again;
  auto check_a_label = [&](std::string_view a_label, std::string_view raw) {
    if (!decode_a_label(a_label, unicode)) return false;
    if (unicode != raw) {
      again.clear();
      if (!lookup_label(unicode, again) || again != a_label) return false;
    }
    judge(unicode);
    return true;
  };

  std::string label;
  size_t i = 0;
  const size_t n = domain.size();
  while (true) {
    // Find the end of the label: "." or one of the ideographic and
    // full-width full stops that UTS #46 maps to it.
    size_t j = i;
    size_t sep_len = 0;
    while (j < n) {
      unsigned char c = static_cast<unsigned char>(domain[j]);
      if (c == '.') {
        sep_len = 1;
        break;
      }
      if (c == 0xE3 && j + 2 < n && static_cast<unsigned char>(domain[j + 1]) == 0x80 &&
          static_cast<unsigned char>(domain[j + 2]) == 0x82) {
        sep_len = 3;
        break;
      }
      if (c == 0xEF && j + 2 < n &&
          ((static_cast<unsigned char>(domain[j + 1]) == 0xBC && static_cast<unsigned char>(domain[j + 2]) == 0x8E) ||
           (static_cast<unsigned char>(domain[j + 1]) == 0xBD && static_cast<unsigned char>(domain[j + 2]) == 0xA1))) {
        sep_len = 3;
        break;
      }
      ++j;
    }
    std::string_view raw = domain.substr(i, j - i);
    bool ascii = true;
    for (unsigned char c : raw) {
      if (c >= 0x80) {
        ascii = false;
        break;
      }
    }
    const size_t at = out.size();
    if (ascii) {
      for (unsigned char c : raw) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      std::string_view lowered = std::string_view(out).substr(at);
      if (starts_with_xn(lowered)) {
        label.assign(lowered);
        if (!check_a_label(label, {})) return false;
      } else {
        judge(lowered);
      }
    } else {
      label.assign(raw);
      if (label.find('\0') != std::string::npos) return false;
      if (!lookup_label(label, out)) return false;
      // Mapping may have produced more than one label.
      std::string result(std::string_view(out).substr(at));
      std::string_view rest = result;
      const bool single = rest.find('.') == std::string_view::npos;
      while (true) {
        size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        if (starts_with_xn(piece)) {
          if (!check_a_label(piece, single ? raw : std::string_view{})) return false;
        } else {
          judge(piece);
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
      }
    }
    if (j >= n) break;
    out.push_back('.');
    i = j + sep_len;
  }
  return !any_rtl || ltr_ok;
}

namespace {

// libidn2 takes microseconds per label, and the addresses of one site share
// their host; so the last results are kept per thread. Same input, same
// answer: the cache changes no result.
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
    decoded.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(input[i]);
      if (c == '%' && i + 2 < input.size() &&
          hex_value(static_cast<unsigned char>(input[i + 1])) >= 0 &&
          hex_value(static_cast<unsigned char>(input[i + 2])) >= 0) {
        decoded.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(input[i + 2]))));
        i += 2;
      } else {
        decoded.push_back(static_cast<char>(c));
      }
    }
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
    for (size_t k = start; k < out.size(); ++k) {
      char& c = out[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    // An "xn--" label needs validating.
    std::string_view lowered(out.data() + start, out.size() - start);
    for (size_t at = lowered.find("xn--"); at != std::string_view::npos; at = lowered.find("xn--", at + 1)) {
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
