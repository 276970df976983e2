// Semantic versions: parsing and precedence (build metadata carries none).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/result.hpp"

namespace tavu::semver {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;

  std::string to_string() const;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: a release outranks its pre-releases; numeric identifiers compare
// as numbers and rank below alphanumeric ones; build metadata is ignored.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace tavu::semver
