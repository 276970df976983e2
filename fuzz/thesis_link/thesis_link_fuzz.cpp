// libFuzzer target for the thesis-link search and the PDF test. The input is
// a page body, as any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/http/client.hpp"
#include "framework/text/utf8.hpp"
#include "src/docfetch/doc_fetch.hpp"

using namespace tavu;

namespace {

[[noreturn]] void die(const char*) { __builtin_trap(); }

bool reference_is_pdf(std::string_view body) {
  const std::size_t end = std::min<std::size_t>(body.size(), 1024);
  for (std::size_t k = 0; k + 5 <= end; ++k) {
    if (body.substr(k, 5) == "%PDF-") return true;
  }
  return false;
}

const url::Url& requested(bool with_port) {
  static const url::Url plain = url::Url::parse("https://tez.test/a/b/page?x=1").value();
  static const url::Url ported = url::Url::parse("http://198.18.0.1:8080/dir/p").value();
  return with_port ? ported : plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  if (docfetch::is_pdf(page) != reference_is_pdf(page)) die("pdf test");

  const url::Url& req = requested(size % 2 == 1);
  auto link = docfetch::find_thesis_link(req, page);
  // Any bytes give what the same page made valid UTF-8 gives.
  if (link != docfetch::find_thesis_link(req, text::lossy_utf8(page))) die("raw and lossy differ");
  if (!link) return 0;
  auto u = url::Url::parse(*link);
  if (!u) die("link does not parse");
  if (u->href() != *link) die("link is not serialised");
  // A relative link: the requested address's origin and directory.
  if (!http::same_origin(*u, req)) die("link left the origin");
  std::string_view dir = req.pathname().substr(0, req.pathname().rfind('/') + 1);
  if (u->pathname() != std::string(dir) + "TezGoster") die("link path");
  if (!docfetch::check_fetch_url(*u)) die("link fails the address check");
  return 0;
}
