// libFuzzer target for semantic versions. The input is one version, or two
// split by a NUL byte. A version that parses writes back to its text; the
// order of two is antisymmetric, ignores build metadata, and agrees with an
// order worked out here on the parts.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/semver/semver.hpp"

using namespace tavu;

namespace {

[[noreturn]] void die() { __builtin_trap(); }

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

bool numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The precedence rules, spelt out one by one.
int reference(const semver::SemVer& a, const semver::SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const auto &x = a.prerelease[i], &y = b.prerelease[i];
    if (x == y) continue;
    bool xn = numeric(x), yn = numeric(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (xn != yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string_view first = all.substr(0, nul);
  auto a = semver::parse_semver(first);
  if (a) {
    if (a->to_string() != first) die();
    if (semver::compare(*a, *a) != 0) die();
    semver::SemVer no_build = *a;
    no_build.build.clear();
    if (semver::compare(*a, no_build) != 0) die();
  }
  if (nul == std::string_view::npos || !a) return 0;
  auto b = semver::parse_semver(all.substr(nul + 1));
  if (!b) return 0;
  int ab = sign(semver::compare(*a, *b));
  if (ab != -sign(semver::compare(*b, *a))) die();
  if (ab != reference(*a, *b)) die();
  return 0;
}
