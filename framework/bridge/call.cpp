#include "framework/bridge/call.hpp"

#include <strings.h>

namespace tavu::bridge {

std::optional<std::string> RawBody::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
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
