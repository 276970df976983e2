/*
 * Parses and orders semantic versions. parse_semver peels off the build part after the first '+',
 * then the pre-release after the first '-' of what remains, then needs exactly three numeric core
 * parts; every rejection quotes the whole input. compare ranks by the core numbers, then by the
 * pre-release identifiers.
 */
#include "framework/semver/semver.hpp"

#include <algorithm>

namespace tavu::semver {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view s, std::string_view text) {
  // Rejects empty or non-digit text, leading zeros such as "01", and more than 19 digits, so the
  // sum below cannot overflow 64 bits.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) {
    return fail("invalid version `" + std::string(text) + "`");
  }
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Always yields at least one piece: "" gives one empty piece and "a..b" gives "a", "", "b";
// callers reject the empty ones.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    out.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail("invalid version `" + std::string(text) + "`"); };
  std::string_view rest = text;
  SemVer v;
  // The build part is cut off first, so "1.0.0+x-y" keeps "x-y" as build rather than as a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    for (auto id : split_dots(build)) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return bad();
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return bad();
      if (is_digits(id) && id.size() > 1 && id[0] == '0') return bad();
      v.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return bad();
  auto ma = parse_number(core[0], text);
  auto mi = parse_number(core[1], text);
  auto pa = parse_number(core[2], text);
  if (!ma || !mi || !pa) return bad();
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Gives "1.2.3-rc.1+b": "-" goes before the first pre-release identifier and "." between the
  // rest.
  for (size_t i = 0; i < prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return b.prerelease.size() == 0
               ? (a.prerelease.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
               : std::strong_ordering::greater;
  }
  size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // With no leading zeros, a longer numeric identifier is larger ("10" over "9"), and equal
      // lengths compare as text, with no overflow for long ones.
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, more identifiers rank higher, so "rc.1" is above "rc".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace tavu::semver
