// The file name that a download's Content-Disposition header gives, read with
// libsoup's parameter parser. Kept apart from the signal handlers so that it
// can be fuzzed without a display.
#pragma once

#include <libsoup/soup.h>

#include <cstring>
#include <optional>
#include <string>

namespace tavu::gtk {

// The name as sent ("filename*" decoded wins over "filename"), slashes and all:
// the download handler makes its own safe name of the whole. Nothing when the
// header has no parameters or names no file.
inline std::optional<std::string> content_disposition_file_name(const char* header) {
  const char* semi = header ? std::strchr(header, ';') : nullptr;
  if (!semi) return std::nullopt;
  GHashTable* params = soup_header_parse_semi_param_list(semi + 1);
  if (!params) return std::nullopt;
  std::optional<std::string> name;
  const char* given = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
  if (given && *given) name = given;
  soup_header_free_param_list(params);
  return name;
}

}  // namespace tavu::gtk
