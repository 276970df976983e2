// The file name that a download's Content-Disposition header gives, read with
// libsoup's parameter parser. Kept apart from the signal handlers so that it
// can be fuzzed without a display.
#pragma once

#include <libsoup/soup.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "framework/text/utf8.hpp"

namespace tavu::gtk {

namespace detail {

// WebKit's header store reads each byte of a header (as libsoup kept it) as a
// Latin-1 character and hands the text over as UTF-8. These are the bytes
// again; text that holds a character above U+00FF, or is no UTF-8 at all, did
// not come through that store and is taken as the bytes themselves.
inline std::string header_bytes(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = text::next_code_point(text, i);
    if (c > 0xFF) return std::string(text);
    bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

inline std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) text::append_utf8(out, b);
  return out;
}

}  // namespace detail

// The name as sent ("filename*" decoded wins over "filename"), slashes and all:
// the download handler makes its own safe name of the whole. Always UTF-8: a
// quoted name is raw bytes, read as UTF-8 when they are valid UTF-8 (as most
// servers send it) and as Latin-1 otherwise, as browsers read it; so is a
// "filename*" whose escapes are not the UTF-8 it claims. Nothing when the
// header has no parameters or names no file.
inline std::optional<std::string> content_disposition_file_name(const char* header) {
  if (!header) return std::nullopt;
  const std::string bytes = detail::header_bytes(header);
  const char* semi = std::strchr(bytes.c_str(), ';');
  if (!semi) return std::nullopt;
  GHashTable* params = soup_header_parse_semi_param_list(semi + 1);
  if (!params) return std::nullopt;
  std::optional<std::string> name;
  const char* given = static_cast<const char*>(g_hash_table_lookup(params, "filename"));
  if (given && *given) name = given;
  soup_header_free_param_list(params);
  if (name && !text::is_valid_utf8(*name)) name = detail::latin1_to_utf8(*name);
  return name;
}

}  // namespace tavu::gtk
