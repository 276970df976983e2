// libFuzzer target for the file name of a web-view download's
// Content-Disposition header. The input is the header value (up to a NUL, as
// the header store hands it over). The name found, once sanitized as the
// download handler does, must be one that can be created in the Downloads
// folder: no separator, NUL, control or format character, never "." or "..",
// at most 200 bytes, valid UTF-8. The name found is valid UTF-8 itself.
#include <unicode/uchar.h>

#include <cstdint>
#include <string>

#include "framework/gtk/content_disposition.hpp"
#include "framework/text/utf8.hpp"
#include "src/downloads/naming.hpp"

using namespace tavu::downloads;

namespace {

[[noreturn]] void die(const char* what) {
  (void)what;
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string header(reinterpret_cast<const char*>(data), size);
  auto given = tavu::gtk::content_disposition_file_name(header.c_str());
  if (!given) return 0;
  if (given->empty()) die("empty name given");
  if (!tavu::text::is_valid_utf8(*given)) die("name given is not UTF-8");
  std::string name = sanitize_file_name(*given);
  if (name.empty() || name.size() > MAX_FILE_NAME_BYTES) die("name length");
  if (name == "." || name == "..") die("dot name");
  if (!tavu::text::is_valid_utf8(name)) die("invalid UTF-8 out");
  for (size_t i = 0; i < name.size();) {
    char32_t c = tavu::text::next_code_point(name, i);
    if (c == U'/' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
        u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR)
      die("forbidden character");
  }
  return 0;
}
