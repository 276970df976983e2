// The two looks at a body: is it a PDF, and does the page carry a thesis link.
// Apart from the command's coroutines so that the fuzz target can build them.
#include <algorithm>

#include "framework/text/utf8.hpp"
#include "src/docfetch/doc_fetch.hpp"

namespace tavu::docfetch {

namespace {

bool ends_link(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'>' || (c >= 0x09 && c <= 0x0d) || c == 0x20 ||
         c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

bool is_pdf(std::string_view body) {
  std::string_view window = body.substr(0, std::min(body.size(), PDF_SIGNATURE_WINDOW));
  return window.find(PDF_SIGNATURE) != std::string_view::npos;
}

std::optional<std::string> find_thesis_link(const url::Url& requested, std::string_view page) {
  std::size_t start = page.find(THESIS_LINK_MARKER);
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t i = start + THESIS_LINK_MARKER.size();
  std::optional<std::size_t> end;
  while (i < page.size()) {
    std::size_t at = i;
    char32_t c = text::next_code_point(page, i);
    if (ends_link(c)) {
      end = at;
      break;
    }
  }
  if (!end) return std::nullopt;
  auto resolved = url::Url::parse(page.substr(start, *end - start), &requested);
  if (!resolved) return std::nullopt;
  return resolved->href();
}

}  // namespace tavu::docfetch
