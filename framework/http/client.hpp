// The HTTP client: asynchronous requests over libcurl's multi interface.
//
// One network thread drives every transfer of the process; a task that waits
// for a response head or for body bytes holds no thread. Per client: an
// optional name resolver (the client then connects only to the addresses it
// answers, and never looks a name up itself), an optional redirect policy
// (redirects are followed by the client, one hop at a time, after asking it),
// an in-memory cookie store, a User-Agent, a total deadline per request and the
// proxy decision of one ProxyMatcher.
//
//   http::Client client(options);
//   auto resp = co_await client.send(http::Request::get(url));
//   if (!resp) return resp.error().description();
//   while (auto chunk = co_await resp->body().next_chunk()) { ... }   // streamed
//   auto whole = co_await resp->read_all(limit);                      // or whole
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"
#include "framework/http/address.hpp"
#include "framework/http/proxy.hpp"
#include "framework/runtime/runtime.hpp"
#include "framework/runtime/task.hpp"
#include "framework/url/url.hpp"

namespace tavu::http {

// ---------------------------------------------------------------- errors

struct HttpError {
  enum class Kind {
    builder,  // "builder error"                    (bad address, bad header, client setup)
    request,  // "error sending request"            (lookup, connect, TLS, time-out before the head,
              //                                     a head whose body length cannot be trusted)
    redirect,  // "error following redirect"         (the redirect policy refused)
    body,      // "request or response body error"   (next_chunk failed)
    decode,    // "error decoding response body"     (read_all failed)
    canceled,  // "request canceled"
  };
  Kind kind = Kind::request;
  std::string url;    // the address the error is tied to; empty when none
  std::string cause;  // the underlying reason (resolver or policy message, curl text)
  bool timed_out = false;

  // One line: the failing step, then " for url (<url>)" when tied to an address.
  // The cause is not part of it.
  std::string description() const;
};

template <class T>
class [[nodiscard]] HttpResult {
 public:
  HttpResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  HttpResult(HttpError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const HttpError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, HttpError> v_;
};

// ---------------------------------------------------------------- hooks

// Custom name resolution. Called for hosts that are names (never for IP
// literals) with the bare host name; answers the addresses to connect to (the
// port is the request's) or a message, which becomes the cause of a request
// error. The client connects to no other address for that host.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual runtime::Task<Result<Addresses>> resolve(std::string host) = 0;
};

struct RedirectAttempt {
  int status = 0;
  const url::Url& next;                   // Location resolved against the current address
  const std::vector<url::Url>& previous;  // addresses requested so far, the current one last
};

struct RedirectAction {
  enum class Kind { follow, stop, refuse };
  Kind kind = Kind::stop;
  std::string message;  // refuse: the cause of the redirect error
  static RedirectAction follow() { return {Kind::follow, {}}; }
  static RedirectAction stop() { return {Kind::stop, {}}; }
  static RedirectAction refuse(std::string m) { return {Kind::refuse, std::move(m)}; }
};

// Called for every redirect the client could follow (301, 302, 303, 307, 308
// with a Location that resolves). follow: the next hop is requested, unless
// the Location writes credentials of its own or credentials would go to
// another origin (then a redirect error; a relative Location keeps the
// caller's, as its origin does); stop: the redirect response is the answer;
// refuse: the request fails with a redirect error. Without a policy, redirect
// responses are answered as they are.
using RedirectPolicy = std::function<RedirectAction(const RedirectAttempt&)>;

// Scheme, host and port agree (the URL Standard's tuple origin; a default
// port counts as written). A redirect between two addresses that differ here
// loses the caller's Authorization, Proxy-Authorization and Cookie headers.
bool same_origin(const url::Url& a, const url::Url& b);

// ---------------------------------------------------------------- cancellation

// Shared by the requester and the client; cancel() fails whatever the request
// is waiting for (lookup, head, body) with Kind::canceled. Callable from any thread.
class CancelSource {
 public:
  static std::shared_ptr<CancelSource> make() { return std::make_shared<CancelSource>(); }
  void cancel();
  bool canceled() const;
  // Runs fn at cancel(), or at once when already canceled. Answers an id for forget().
  std::uint64_t on_cancel(std::function<void()> fn);
  void forget(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  bool canceled_ = false;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
};

// ---------------------------------------------------------------- request / response

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;  // absolute; parsed with the URL parser
  Headers headers;
  Bytes body;  // sent when non-empty (or when the method is not GET/HEAD)
  std::shared_ptr<CancelSource> cancel;

  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
};

namespace detail {
struct Transfer;
}

// The body of a response, read as it arrives.
class Body {
 public:
  Body() = default;
  explicit Body(std::shared_ptr<detail::Transfer> t) : t_(std::move(t)) {}
  Body(Body&&) noexcept = default;
  Body& operator=(Body&&) noexcept;
  ~Body();

  // The next piece of the body; nothing at its end; Kind::body on failure.
  runtime::Task<HttpResult<std::optional<Bytes>>> next_chunk();
  // Stops the transfer; later reads answer the end.
  void cancel();

 private:
  friend class Response;
  std::shared_ptr<detail::Transfer> t_;
};

struct WholeBody {
  Bytes bytes;
  bool over_limit = false;  // more than `limit` bytes arrived (bytes is then empty)
};

class Response {
 public:
  int status() const { return status_; }
  // The standard reason phrase of the status ("" when it has none).
  std::string_view reason() const;
  // The headers of the final response, names as sent, in order.
  const Headers& headers() const { return headers_; }
  // First value of a header, name compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  // The address that answered (after the redirects that were followed).
  const url::Url& url() const { return url_; }
  // Content-Length, when the response declares one. A response whose values
  // disagree, or are no length, fails in send() instead (unless it has no body).
  std::optional<std::uint64_t> content_length() const { return content_length_; }

  Body& body() { return body_; }

  // Reads the rest of the body. Stops as soon as more than `limit` bytes have
  // arrived (over_limit). Failure: Kind::decode.
  runtime::Task<HttpResult<WholeBody>> read_all(std::uint64_t limit);

 private:
  friend class Client;
  int status_ = 0;
  Headers headers_;
  url::Url url_;
  std::optional<std::uint64_t> content_length_;
  Body body_;
};

// ---------------------------------------------------------------- client

struct ClientOptions {
  std::shared_ptr<Resolver> resolver;    // null: the system lookup on the blocking pool
  RedirectPolicy redirect_policy;        // empty: redirects are not followed
  bool cookie_store = false;             // cookies set by responses go with later requests
  std::string user_agent;                // empty: no User-Agent header
  std::chrono::milliseconds timeout{0};  // total per request, redirects and body included; 0: none
  std::optional<ProxyMatcher> proxy;     // nothing: ProxyMatcher::from_environment() at build
  std::string ca_file;                   // extra trust anchors (PEM); empty: the system's
};

// The system lookup (getaddrinfo, both families, the system's order). Blocks.
Result<Addresses> system_lookup(const std::string& host);

class Client {
 public:
  // Builds a client; fails with Kind::builder.
  static HttpResult<std::shared_ptr<Client>> build(
      ClientOptions options, runtime::Runtime& rt = runtime::Runtime::global());

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a request and answers the head of the final response. The body
  // stays to be read from the response; dropping the response stops it.
  runtime::Task<HttpResult<Response>> send(Request request);

  struct Core;  // shared with the transfers of this client

 private:
  explicit Client(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// The standard reason phrase of a status code, "" when it has none.
std::string_view reason_phrase(int status);
// "302 Found"; a code without a phrase: "599 <unknown status code>".
std::string status_line(int status);

}  // namespace tavu::http
