/*
 * Reads the update manifest JSON without exceptions. It requires a string "version" that parses as
 * semver, and takes optional string "notes" and "pub_date", where a missing or null value leaves
 * them unset and any other type is an error. It also requires a "platforms" object. Each platform
 * entry is only copied here and judged later, when the caller picks its own platform. platform_key
 * builds the name of that entry from uname.
 */
#include "framework/plugins/updater/update_manifest.hpp"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

namespace tavu::plugins::updater {

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  // Exceptions are turned off, so invalid JSON gives a discarded value instead of throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return fail("invalid update manifest: not a JSON object");
  }
  UpdateManifest m;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) {
    return fail("invalid update manifest: missing field `version`");
  }
  m.version_text = version->get<std::string>();
  auto parsed = semver::parse_semver(m.version_text);
  if (!parsed) return fail("invalid update manifest: " + parsed.error());
  m.version = std::move(parsed).value();

  // Pairs each optional field name with where its value goes, so both fields share one check.
  for (auto [key, out] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date}}) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_string()) {
      return fail(std::string("invalid update manifest: field `") + key + "` is not a string");
    }
    *out = it->get<std::string>();
  }

  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return fail("invalid update manifest: missing field `platforms`");
  }
  // Entries are checked when one is picked: a fault in another platform's
  // entry must not stop this one from updating.
  for (auto& [name, entry] : platforms->items()) {
    // An entry that is not an object is skipped. A non-string url or signature is left empty, and
    // check reports that only for this platform's entry.
    if (!entry.is_object()) continue;
    PlatformPackage p;
    if (auto url = entry.find("url"); url != entry.end() && url->is_string()) p.url = *url;
    if (auto sig = entry.find("signature"); sig != entry.end() && sig->is_string()) {
      p.signature = *sig;
    }
    m.platforms[name] = std::move(p);
  }
  return m;
}

std::string platform_key() {
  struct utsname u {};
  // If uname fails, the key becomes "linux-unknown".
  std::string arch = uname(&u) == 0 ? u.machine : "unknown";
  // Other spellings of the same machine names are mapped to one form, so an "amd64" machine looks
  // up "linux-x86_64".
  if (arch == "amd64") arch = "x86_64";
  if (arch == "arm64") arch = "aarch64";
  return "linux-" + arch;
}

}  // namespace tavu::plugins::updater
