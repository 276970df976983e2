/*
 * Fetches a document over http(s) for the doc_fetch command and returns its PDF bytes. The address
 * is checked first, then one GET runs through a client whose resolver drops forbidden addresses
 * and whose redirect policy rechecks each hop. A PDF body is returned at once; an HTML body is
 * searched for a thesis link, which is checked and fetched with the first address as Referer.
 * Tests can replace the lookup, the timeout and the CA file through overrides held behind a mutex
 * and copied once per fetch.
 */
#include "src/docfetch/doc_fetch.hpp"

#include <mutex>

#include "framework/text/ascii.hpp"
#include "framework/text/utf8.hpp"
#include "src/docfetch/testing.hpp"

namespace tavu::docfetch {

namespace {

std::mutex g_overrides_mu;
testing::Overrides g_overrides;

testing::Overrides current_overrides() {
  std::lock_guard lk(g_overrides_mu);
  return g_overrides;
}

// Returns empty when the header is absent or holds any byte outside printable ASCII other than
// tab; otherwise the value is lower-cased, e.g. "Text/HTML; charset=UTF-8" becomes "text/html;
// charset=utf-8".
std::string plain_ascii_lower(const std::optional<std::string>& value) {
  if (!value) return {};
  std::string out;
  out.reserve(value->size());
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
    out += text::ascii_lower(static_cast<char>(c));
  }
  return out;
}

}  // namespace

namespace testing {
void set_overrides(Overrides o) {
  std::lock_guard lk(g_overrides_mu);
  g_overrides = std::move(o);
}
// Resetting to a default Overrides returns doc_fetch to the real lookup, the default timeout and
// no CA file.
void clear_overrides() { set_overrides({}); }
}  // namespace testing

std::string invalid_address_error(const std::string&) { return std::string(MSG_INVALID_ADDRESS); }

runtime::Task<Result<FetchedDocument>> fetch_document_bytes(http::Client& client, std::string url,
                                                            std::optional<std::string> referer) {
  http::Request rq = http::Request::get(std::move(url));
  if (referer) rq.headers.emplace_back("Referer", *referer);
  auto resp = co_await client.send(std::move(rq));
  if (!resp) co_return fail("bağlanılamadı: " + resp.error().description());
  int status = resp->status();
  // Any final status outside 200 to 299 fails, e.g. 404 or 304; redirects have already been
  // followed by the client at this point.
  if (status < 200 || status > 299) co_return fail("sunucu " + std::to_string(status) + " döndü");
  // A declared length over the limit fails before any body is read. read_all enforces the same
  // limit for bodies that declare no length or run past their declared one.
  if (auto len = resp->content_length(); len && *len > MAX_DOCUMENT_BYTES) {
    co_return fail(std::string(MSG_TOO_LARGE));
  }
  FetchedDocument doc;
  doc.content_type = plain_ascii_lower(resp->header("content-type"));
  auto whole = co_await resp->read_all(MAX_DOCUMENT_BYTES);
  if (!whole) co_return fail("indirilemedi: " + whole.error().description());
  if (whole->over_limit) co_return fail(std::string(MSG_TOO_LARGE));
  doc.body = std::move(whole->bytes);
  co_return doc;
}

runtime::Task<Result<Bytes>> doc_fetch(runtime::Runtime& rt, std::string url) {
  auto parsed = url::Url::parse(url);
  if (!parsed) co_return fail(std::string(MSG_INVALID_ADDRESS));
  const url::Url requested = std::move(parsed).value();
  if (auto ok = check_fetch_url(requested); !ok) co_return std::move(ok).take_error();

  // Copied once, so a concurrent set_overrides cannot change the settings partway through this
  // fetch.
  const auto overrides = current_overrides();
  // One reading of the proxy settings decides both the resolver and the route.
  http::ProxyMatcher proxies = http::ProxyMatcher::from_environment();
  http::ClientOptions options;
  // The client asks the resolver only for hops that go out directly; a hop
  // through the proxy is looked up by the proxy. So the safe resolver stays
  // in even when a proxy is in use (system_proxy_in_use): otherwise a host
  // excepted from the proxy (NO_PROXY=localhost is common) would be reached
  // directly and unfiltered.
  options.resolver = overrides.lookup ? std::make_shared<SafeResolver>(rt, overrides.lookup)
                                      : std::make_shared<SafeResolver>(rt);
  options.redirect_policy = docfetch_redirect_policy;
  options.cookie_store = true;
  options.user_agent = std::string(BROWSER_USER_AGENT);
  options.timeout =
      overrides.timeout ? *overrides.timeout : std::chrono::milliseconds(DOCUMENT_FETCH_TIMEOUT);
  options.proxy = std::move(proxies);
  options.ca_file = overrides.ca_file;
  auto built = http::Client::build(std::move(options), rt);
  if (!built) co_return fail(built.error().description());
  http::Client& client = *built.value();

  auto first = co_await fetch_document_bytes(client, requested.href(), std::nullopt);
  if (!first) co_return std::move(first).take_error();
  // The PDF signature wins over the content type; only a body that is not a PDF needs an html type
  // to go on.
  if (is_pdf(first->body)) co_return std::move(first->body);
  if (first->content_type.find("html") == std::string::npos)
    co_return fail(std::string(MSG_NOT_PDF));

  std::string page = text::lossy_utf8(first->body);
  // The raw bytes are released once decoded, so only one copy of a page near the size limit stays
  // in memory during the second request.
  first->body.clear();
  first->body.shrink_to_fit();
  auto link = find_thesis_link(requested, page);
  if (!link) co_return fail(std::string(MSG_NOT_PDF));
  auto link_url = url::Url::parse(*link);
  if (!link_url) co_return fail(invalid_address_error(link_url.error()));
  // The link gets the same scheme and literal-address check as the first address before it is
  // fetched; redirects from it go through the policy.
  if (auto ok = check_fetch_url(*link_url); !ok) co_return std::move(ok).take_error();

  // The same client is reused, so cookies set by the first response are sent, along with the
  // requested address as Referer.
  auto second = co_await fetch_document_bytes(client, *link, requested.href());
  if (!second) co_return std::move(second).take_error();
  if (!is_pdf(second->body)) co_return fail(std::string(MSG_NOT_PDF));
  co_return std::move(second->body);
}

}  // namespace tavu::docfetch
