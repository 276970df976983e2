// libFuzzer target for the update manifest ("latest.json"). A manifest that
// reads must carry the version it was given, parsed, and written back the
// same; re-serialising what was read must read again to the same values.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "framework/plugins/updater/update_manifest.hpp"

using namespace tavu::plugins::updater;

namespace {

[[noreturn]] void die() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = parse_update_manifest(text);
  if (!m) return 0;
  if (m->version.to_string() != m->version_text) die();

  nlohmann::json j = {{"version", m->version_text}, {"platforms", nlohmann::json::object()}};
  if (m->notes) j["notes"] = *m->notes;
  if (m->pub_date) j["pub_date"] = *m->pub_date;
  for (const auto& [name, p] : m->platforms) {
    j["platforms"][name] = {{"url", p.url}, {"signature", p.signature}};
  }
  // Texts from outside may be invalid UTF-8; the dump must not throw on them.
  auto again =
      parse_update_manifest(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!again || again->version_text != m->version_text ||
      again->platforms.size() != m->platforms.size()) {
    die();
  }
  return 0;
}
