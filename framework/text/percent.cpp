#include "framework/text/percent.hpp"

#include "framework/text/ascii.hpp"

namespace tavu::text {

namespace {

// Decodes into out; false at the first "%" without two hexadecimal digits
// when exact, which a lenient pass copies as it is.
bool decode(std::string_view s, std::string& out, bool exact) {
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (s[i] == '%' && exact) return false;
    out.push_back(s[i]);
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  decode(s, out, false);
  return out;
}

std::optional<std::string> percent_decode_exact(std::string_view s) {
  std::string out;
  if (!decode(s, out, true)) return std::nullopt;
  return out;
}

}  // namespace tavu::text
