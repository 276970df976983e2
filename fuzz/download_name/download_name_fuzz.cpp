// libFuzzer target for download names: sanitizing a wished name, splitting it
// into stem and extension, and numbering it. The input is the wished name; its
// first byte also picks the number. The invariants of a name that is created
// in the Downloads folder are checked here.
#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/text/utf8.hpp"
#include "src/downloads/naming.hpp"

using namespace tavu::downloads;

namespace {

[[noreturn]] void die(const char* what) {
  (void)what;
  __builtin_trap();
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_format(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

// No separator, NUL, control or format character; valid UTF-8; never "." or
// "..".
void check_creatable(std::string_view name) {
  if (name.empty()) die("empty name");
  if (name == "." || name == "..") die("dot name");
  if (!tavu::text::is_valid_utf8(name)) die("invalid UTF-8 out");
  for (size_t i = 0; i < name.size();) {
    char32_t c = tavu::text::next_code_point(name, i);
    if (c == U'/' || c == U'\\' || is_control(c) || is_format(c)) die("forbidden character kept");
  }
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) tavu::text::next_code_point(s, i);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view wished(reinterpret_cast<const char*>(data), size);

  std::string name = sanitize_file_name(wished);
  check_creatable(name);
  if (name.size() > MAX_FILE_NAME_BYTES) die("longer than the limit");
  if (name.back() == '.' || name.back() == ' ') die("trailing dot or space");
  // Leading dots go before the second trim, so dots after white space may
  // lead (". .x" gives ".x"); a name of dots alone never survives.
  if (name.find_first_not_of('.') == std::string::npos) die("dots only");
  // Replacement swaps characters one for one.
  std::string replaced = replace_forbidden_chars(wished);
  if (!tavu::text::is_valid_utf8(replaced)) die("replacement gave invalid UTF-8");
  if (tavu::text::is_valid_utf8(wished) && code_points(replaced) != code_points(wished))
    die("replacement changed the number of characters");

  StemAndExtension parts = split_stem_extension(name);
  if (parts.stem + parts.extension != name) die("split does not rebuild the name");
  if (parts.stem.empty()) die("empty stem");
  if (!parts.extension.empty()) {
    if (parts.extension.front() != '.') die("extension without its dot");
    if (parts.extension.find('.', 1) != std::string::npos) die("extension holds a second dot");
    if (parts.extension.find('/') != std::string::npos) die("extension holds a separator");
  } else if (name.find('.', 1) != std::string::npos) {
    die("a dot after the first character but no extension");
  }

  const std::uint64_t n = size ? 1 + data[0] * 1'000'003ULL : 1;
  std::string numbered = numbered_name(parts, n);
  check_creatable(numbered);
  if (numbered == name) die("numbered name equals the plain one");
  const std::string mark = " (" + std::to_string(n) + ")";
  if (numbered != parts.stem + mark + parts.extension) die("numbered form");
  if (numbered.size() != name.size() + mark.size()) die("numbered length");
  return 0;
}
