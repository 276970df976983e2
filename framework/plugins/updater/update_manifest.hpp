// The update manifest ("latest.json") that the endpoints serve: the offered
// version, its notes and date, and per platform the package address and its
// signature.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"
#include "framework/semver/semver.hpp"

namespace tavu::plugins::updater {

// Empty when the manifest leaves a field out.
struct PlatformPackage {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  semver::SemVer version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage> platforms;
};

Result<UpdateManifest> parse_update_manifest(std::string_view text);

// This build's key in the platforms map, e.g. "linux-x86_64".
std::string platform_key();

}  // namespace tavu::plugins::updater
