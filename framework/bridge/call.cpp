/*
 * Header lookup on a raw body and the framework's two refusal messages for unknown and disallowed
 * commands.
 */
#include "framework/bridge/call.hpp"

#include "framework/text/ascii.hpp"

namespace tavu::bridge {

std::optional<std::string> RawBody::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Linear scan; when a name repeats, the first match wins.
    if (text::ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::string command_not_found_message(std::string_view name) {
  std::string m = "command ";
  m.append(name).append(" not found");
  return m;
}

std::string not_allowed_message(std::string_view name) {
  std::string m = "command ";
  m.append(name).append(" not allowed by the access list");
  return m;
}

}  // namespace tavu::bridge
