/*
 * Fetches one update manifest or package over https, building a fresh client per request from the
 * base options. Each request gets its own timeout and an https-only redirect policy. The body is
 * collected up to a byte limit, and progress is reported as it grows.
 */
#include "framework/plugins/updater/http_transport.hpp"

namespace tavu::plugins::updater {

namespace {

std::string error_text(const http::HttpError& e) {
  std::string s = e.description();
  if (!e.cause.empty()) s += ": " + e.cause;
  return s;
}

}  // namespace

HttpUpdateTransport::HttpUpdateTransport(runtime::Runtime& rt, http::ClientOptions base)
    : rt_(rt), base_(std::move(base)) {}

runtime::Task<Result<HttpAnswer>> HttpUpdateTransport::get(std::string url, std::uint64_t limit,
                                                           ProgressFn progress) {
  http::ClientOptions options = base_;
  // A progress reporter means a package; without one it is a manifest.
  options.timeout = progress ? std::chrono::milliseconds(PACKAGE_TIMEOUT)
                             : std::chrono::milliseconds(MANIFEST_TIMEOUT);
  options.redirect_policy = [](const http::RedirectAttempt& a) {
    if (a.next.scheme() != "https") {
      return http::RedirectAction::refuse("redirect to a non-https address " + a.next.href());
    }
    // Refused once more than MAX_UPDATE_REDIRECTS earlier addresses are recorded.
    if (a.previous.size() > MAX_UPDATE_REDIRECTS)
      return http::RedirectAction::refuse("too many redirects");
    return http::RedirectAction::follow();
  };
  auto client = http::Client::build(std::move(options), rt_);
  if (!client) co_return fail(error_text(client.error()));
  auto response = co_await (*client)->send(http::Request::get(url));
  if (!response) co_return fail(error_text(response.error()));

  HttpAnswer out;
  out.status = response->status();
  // A non-2xx answer carries only its status and an empty body; the caller judges it.
  if (out.status < 200 || out.status > 299) co_return out;  // the body does not matter
  std::optional<std::uint64_t> total = response->content_length();
  // A declared length over the limit fails before any byte is read. Without a declared length, the
  // running check below enforces the limit.
  if (total && *total > limit) {
    co_return fail("the response is larger than " + std::to_string(limit) + " bytes");
  }
  if (progress) progress(0, total);
  for (;;) {
    auto chunk = co_await response->body().next_chunk();
    if (!chunk) co_return fail(error_text(chunk.error()));
    // An empty chunk optional marks the end of the body.
    if (!*chunk) break;
    // With limit 100, 90 bytes held and a 20-byte chunk, 110 > 100, so the transfer is cancelled
    // and the request fails.
    if (out.body.size() + (*chunk)->size() > limit) {
      response->body().cancel();
      co_return fail("the response is larger than " + std::to_string(limit) + " bytes");
    }
    out.body += **chunk;
    if (progress) progress(out.body.size(), total);
  }
  co_return out;
}

}  // namespace tavu::plugins::updater
