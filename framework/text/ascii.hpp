// ASCII-only character rules: case, hexadecimal digits, trimming. None of
// them depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace tavu::text {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline void ascii_lower_in_place(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}

inline std::string ascii_lowered(std::string s) {
  ascii_lower_in_place(s);
  return s;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

// Optional white space, SP and HTAB (RFC 9110 §5.6.3).
inline constexpr std::string_view OWS = " \t";

constexpr std::string_view trim_front(std::string_view s, std::string_view chars = OWS) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

constexpr std::string_view trim_back(std::string_view s, std::string_view chars = OWS) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

constexpr std::string_view trim(std::string_view s, std::string_view chars = OWS) {
  return trim_back(trim_front(s, chars), chars);
}

}  // namespace tavu::text
