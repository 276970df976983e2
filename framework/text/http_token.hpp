// The HTTP field syntax a request is checked against before it is sent.
#pragma once

#include <string_view>

namespace tavu::text {

// RFC 9110 §5.6.2: token = 1*tchar; tchar is a visible ASCII character other
// than the delimiters "(),/:;<=>?@[\]{} and DQUOTE.
constexpr bool is_http_token(std::string_view s) {
  constexpr std::string_view DELIMITERS = "\"(),/:;<=>?@[\\]{}";
  if (s.empty()) return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 32 || c >= 127 || DELIMITERS.find(ch) != std::string_view::npos) return false;
  }
  return true;
}

// A field value that cannot end its line or the string early: no CR, LF or
// NUL (RFC 9110 §5.5).
constexpr bool is_http_field_value(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace tavu::text
