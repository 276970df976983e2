/*
 * Sends HTTP requests over libcurl. Client::send is a coroutine that checks the request and then
 * drives one curl handle per hop: it picks a proxy, resolves the host through the client's
 * Resolver, pins curl to those addresses, and posts start_hop to the network thread, which
 * attaches the handle to NetLoop. curl's callbacks fill a shared Transfer whose mutex guards the
 * head state, queued chunks and errors. send waits on the Transfer's head completion, follows
 * redirects itself, and hands the Transfer to a Response whose Body streams chunks or collects the
 * whole body. Handles and the share are freed by posting to the network thread.
 */
#include "framework/http/client.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "framework/http/net_loop.hpp"
#include "framework/http/transfer.hpp"
#include "framework/os/memory.hpp"
#include "framework/os/paths.hpp"
#include "framework/text/ascii.hpp"
#include "framework/text/http_token.hpp"

namespace tavu::http {

using detail::NetLoop;
using detail::Transfer;
using Clock = std::chrono::steady_clock;

namespace {

// A header line's part without its white space, the line's end included.
std::string_view trim_ws(std::string_view s) {
  return text::trim_back(text::trim_front(s), " \t\r\n");
}

// Names compare ASCII case-insensitively and the first matching field wins; later fields of the
// same name are never returned.
std::optional<std::string> find_header(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (text::ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

struct BodyLength {
  std::optional<std::uint64_t> value;
  const char* error = nullptr;  // the framing cannot be trusted
};

// The length a response announces for its body (RFC 9112, section 6.3).
// Every Content-Length value, in one field or several, must be the same
// number that curl can hold (at most 2^63 - 1). curl itself keeps the last
// field and reads to the close past a number too large for it, so a response
// that disagrees with itself would otherwise end as a complete, wrong body.
BodyLength announced_length(const Headers& h) {
  BodyLength out;
  for (const auto& [k, v] : h) {
    if (!text::ascii_iequals(k, "content-length")) continue;
    std::string_view rest = v;
    for (;;) {
      // One field may list several values separated by commas, as in "5, 5"; each item is checked
      // on its own.
      auto comma = rest.find(',');
      std::string_view item = trim_ws(rest.substr(0, comma));
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      // For an unsigned target from_chars takes only digits, so a sign, an inner space or trailing
      // text fails the end check: "12a" stops at 'a' and is refused.
      if (item.empty() || ec != std::errc() || end != item.data() + item.size() ||
          n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return {std::nullopt, "invalid Content-Length in the response"};
      }
      // "5, 5", or two fields both saying 5, pass; "5, 6" fails however the values are split
      // across fields.
      if (out.value && *out.value != n) {
        return {std::nullopt, "conflicting Content-Length values in the response"};
      }
      out.value = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // With no Content-Length field, value stays empty and error stays null: the length is unknown,
  // which is not an error.
  return out;
}

}  // namespace

// Grows a body buffer; large ones ask for huge pages.
void reserve_body(Bytes& b, std::size_t want) {
  // A buffer that is already large enough is left alone, so huge-page advice is given only after a
  // real growth.
  if (want <= b.capacity()) return;
  b.reserve(want);
  // The advice covers the new data and capacity, because reserve may have moved the buffer.
  os::advise_huge_pages(b.data(), b.capacity());
}

// ---------------------------------------------------------------- errors

std::string HttpError::description() const {
  std::string d;
  switch (kind) {
    case Kind::builder:
      d = "builder error";
      break;
    case Kind::request:
      d = "error sending request";
      break;
    case Kind::redirect:
      d = "error following redirect";
      break;
    case Kind::body:
      d = "request or response body error";
      break;
    case Kind::decode:
      d = "error decoding response body";
      break;
    case Kind::canceled:
      d = "request canceled";
      break;
  }
  // The URL is added only when known; a builder error for an unparsable URL carries an empty one.
  if (!url.empty()) d += " for url (" + url + ")";
  return d;
}

// ---------------------------------------------------------------- cancellation

void CancelSource::cancel() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lk(mu_);
    if (canceled_) return;
    canceled_ = true;
    // The callbacks are swapped out and run after the lock is released, so a callback may itself
    // call on_cancel or forget. The canceled_ flag makes a second cancel() return at once.
    run.swap(callbacks_);
  }
  for (auto& [id, fn] : run) fn();
}

bool CancelSource::canceled() const {
  std::lock_guard lk(mu_);
  return canceled_;
}

std::uint64_t CancelSource::on_cancel(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    // The check and the registration share one lock, so a callback either joins the list before
    // cancel() swaps it out or runs right here; it cannot fall between the two.
    if (!canceled_) {
      callbacks_.emplace_back(next_id_, std::move(fn));
      return next_id_++;
    }
  }
  fn();
  // 0 tells the caller that the callback has already run.
  return 0;
}

void CancelSource::forget(std::uint64_t id) {
  std::lock_guard lk(mu_);
  // Forgetting an id that has already run, or that is unknown, removes nothing.
  std::erase_if(callbacks_, [id](const auto& p) { return p.first == id; });
}

bool same_origin(const url::Url& a, const url::Url& b) {
  // Origins compare scheme, hostname and the port from port_or_default, so one host over http and
  // over https gives two origins.
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() &&
         a.port_or_default() == b.port_or_default();
}

// ---------------------------------------------------------------- status texts

std::string_view reason_phrase(int status) {
  // An unlisted code gives an empty phrase, which status_line replaces with a placeholder.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string status_line(int status) {
  auto phrase = reason_phrase(status);
  // For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// ---------------------------------------------------------------- lookups

Result<Addresses> system_lookup(const std::string& host) {
  addrinfo hints{};
  // AF_UNSPEC asks for IPv4 and IPv6 answers together; SOCK_STREAM limits the answers to one
  // socket type, so an address is not listed again for each type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno, which says more than gai_strerror's generic text.
    if (rc == EAI_SYSTEM) return fail(os::os_error_text(errno));
    return fail(gai_strerror(rc));
  }
  Addresses out;
  // Entries of any other family are skipped, so an answer made only of such entries gives an empty
  // list, which send() refuses with "no address".
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
      out.push_back(IpAddress::v4(ntohl(sin->sin_addr.s_addr)));
    } else if (p->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
      std::array<std::uint8_t, 16> b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      out.push_back(IpAddress::v6_bytes(b));
    }
  }
  // res is allocated only on success, so the error returns above have nothing to free.
  freeaddrinfo(res);
  return out;
}

namespace {

class SystemResolver final : public Resolver {
 public:
  explicit SystemResolver(runtime::Runtime& rt) : rt_(rt) {}
  runtime::Task<Result<Addresses>> resolve(std::string host) override {
    // Named awaiter: GCC 12 mishandles a temporary one that holds captures.
    auto pending = rt_.blocking([host = std::move(host)] { return system_lookup(host); });
    auto r = co_await pending;
    if (!r) co_return std::move(r).take_error();
    co_return std::move(r).value();
  }

 private:
  runtime::Runtime& rt_;
};

}  // namespace

// ---------------------------------------------------------------- core and transfer

Client::Core::~Core() {
  if (share) {
    CURLSH* s = share;
    // The share goes through the network thread like the handles that point at it. Each Transfer's
    // cleanup holds the Core, so this destructor runs only after those handles are gone.
    NetLoop::instance().post([s] { curl_share_cleanup(s); });
  }
}

namespace detail {

Transfer::Transfer(std::shared_ptr<Client::Core> c, runtime::Runtime& runtime)
    : core(std::move(c)), rt(runtime), head(runtime) {}

Transfer::~Transfer() {
  // A Transfer whose hop never started owns no curl objects and posts nothing.
  if (easy || header_list || resolve_list) {
    CURL* e = easy;
    curl_slist* h = header_list;
    curl_slist* r = resolve_list;
    // The handle belongs to the network thread; so does the share it points at.
    NetLoop::instance().post([e, h, r, keep = core] {
      if (e) curl_easy_cleanup(e);
      curl_slist_free_all(h);
      curl_slist_free_all(r);
    });
  }
}

// Called when curl reports the end of the hop. The outcome is recorded under mu; the completions
// run after the lock is released, so code resumed by them may take mu again.
void Transfer::finish(CURLcode code) {
  std::optional<runtime::Completion<bool>> wake;
  std::optional<HttpResult<Head>> head_result;
  {
    std::lock_guard lk(mu);
    // abort() may have ended the transfer first; only the first of the two reports.
    if (finished) return;
    finished = true;
    // A transfer stopped by on_write for passing read_all's limit also ends with an error code,
    // but over_limit marks it as expected, and read_all reports it as over the limit, not as an
    // error.
    if (code != CURLE_OK && !over_limit) {
      HttpError e;
      e.kind = HttpError::Kind::request;
      e.url = url;
      if (framing_error)
        e.cause = framing_error;
      else
        e.cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
      e.timed_out = code == CURLE_OPERATION_TIMEDOUT;
      // Before the head is out, the error fails the head; after it, the error waits in error for
      // the body readers, and only the first one is kept.
      if (!head_out) {
        head_out = true;
        head_result.emplace(e);
      } else if (!error) {
        error = e;
      }
    } else if (!head_out) {
      head_out = true;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      building.status = static_cast<int>(status);
      head_result.emplace(building);
    }
    wake_locked(wake);
  }
  if (head_result) head.complete(std::move(*head_result));
  if (wake) wake->complete(true);
}

void Transfer::abort(std::optional<HttpError> why) {
  auto self = shared_from_this();
  // The work runs on the network thread, so detaching cannot race curl's callbacks; self keeps the
  // Transfer alive until it is done.
  NetLoop::instance().post([self, why = std::move(why)] {
    NetLoop::instance().detach(self.get());
    std::optional<runtime::Completion<bool>> wake;
    std::optional<HttpResult<Head>> head_result;
    {
      std::lock_guard lk(self->mu);
      if (self->finished) return;
      self->finished = true;
      if (why) {
        if (!self->head_out) {
          self->head_out = true;
          head_result.emplace(*why);
        } else {
          self->error = why;
        }
      }
      // Queued chunks are dropped, so a reader after an abort gets no partial data.
      self->chunks.clear();
      self->queued = 0;
      self->wake_locked(wake);
    }
    if (head_result) self->head.complete(std::move(*head_result));
    if (wake) wake->complete(true);
  });
}

void Transfer::resume_if_paused() {
  {
    std::lock_guard lk(mu);
    // Stays paused while the reader has LOW_WATER or more still queued, unless read_all has
    // switched to collecting, which never pauses.
    if (!paused || (queued >= LOW_WATER && !collecting)) return;
    paused = false;
  }
  auto self = shared_from_this();
  // The unpause is posted because curl handles are touched only on the network thread.
  NetLoop::instance().post([self] {
    bool done;
    {
      std::lock_guard lk(self->mu);
      done = self->finished;
    }
    // A transfer that finished in the meantime has no running handle left to unpause.
    if (!done && self->easy) curl_easy_pause(self->easy, CURLPAUSE_CONT);
  });
}

std::size_t Transfer::on_header(const char* data, std::size_t n) {
  if (head_out) return n;  // trailers
  std::string_view line(data, n);
  // curl passes each response's status line; each one starts a fresh head, so headers of an
  // interim response do not leak into the final one.
  if (line.starts_with("HTTP/")) {
    building = Head{};
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // 1xx responses other than 101 are interim: for example, after "100 Continue" the head is
    // reset and the following "200 OK" is awaited.
    if (status >= 100 && status < 200 && status != 101) {
      building = Head{};
      return n;
    }
    building.status = static_cast<int>(status);
    // Transfer-Encoding overrides Content-Length; an answer without a body
    // ends with its head whatever length it names.
    if (!find_header(building.headers, "transfer-encoding")) {
      auto length = announced_length(building.headers);
      if (building.spaced_length_name)
        length = {std::nullopt, "invalid Content-Length in the response"};
      // HEAD, 204 and 304 carry no body, so a bad Content-Length on them is ignored instead of
      // ending the transfer.
      bool bodyless = head_only || status == 204 || status == 304;
      if (length.error && !bodyless) {
        framing_error = length.error;
        return 0;  // curl ends the transfer; finish() reports why
      }
      building.content_length = length.value;
    }
    {
      std::lock_guard lk(mu);
      // head_out is set under mu because abort() and finish() read it under the same lock;
      // head.complete then runs outside it.
      head_out = true;
    }
    head.complete(building);
    return n;
  }
  // A line starting with a space or tab continues the previous header and is joined to it with one
  // space.
  if ((line.front() == ' ' || line.front() == '\t') && !building.headers.empty()) {
    auto& last = building.headers.back().second;
    last += " ";
    last += trim_ws(line);
    return n;
  }
  auto colon = line.find(':');
  // A line without a colon is dropped.
  if (colon == std::string_view::npos) return n;
  std::string_view name = trim_ws(line.substr(0, colon));
  // curl takes a length from "Content-Length:" only; with white space before
  // the colon it reads to the close while the name here still says a length.
  if (name.size() != colon && text::ascii_iequals(name, "content-length"))
    building.spaced_length_name = true;
  building.headers.emplace_back(std::string(name), std::string(trim_ws(line.substr(colon + 1))));
  return n;
}

std::size_t Transfer::on_write(const char* data, std::size_t n) {
  std::optional<runtime::Completion<bool>> wake;
  std::size_t answer = n;
  {
    std::lock_guard lk(mu);
    // Returning 0 after the end makes curl fail the write and stop.
    if (finished) return 0;
    if (collecting) {
      if (collected.size() + n > limit) {
        over_limit = true;
        collected.clear();
        collected.shrink_to_fit();
        wake_locked(wake);
        answer = 0;  // stops the transfer
      } else {
        if (collected.size() + n > collected.capacity()) {
          // Growth at least doubles the buffer: with 1 MiB held and full, a 256 KiB chunk reserves
          // 2 MiB, so repeated appends stay cheap.
          reserve_body(collected,
                       std::max<std::size_t>(2 * collected.capacity(), collected.size() + n));
        }
        collected.append(data, n);
      }
    } else if (queued >= HIGH_WATER) {
      paused = true;
      // curl keeps a paused chunk and delivers it again after CURLPAUSE_CONT, so nothing is lost;
      // resume_if_paused lifts the pause.
      return CURL_WRITEFUNC_PAUSE;
    } else {
      chunks.emplace_back(data, n);
      queued += n;
      wake_locked(wake);
    }
  }
  if (wake) wake->complete(true);
  return answer;
}

}  // namespace detail

// ---------------------------------------------------------------- body and response

Body& Body::operator=(Body&& o) noexcept {
  if (this != &o) {
    // Assigning over a live body aborts its transfer first, since only one Body owns a transfer.
    if (t_) t_->abort(std::nullopt);
    t_ = std::move(o.t_);
  }
  return *this;
}

Body::~Body() {
  if (t_) t_->abort(std::nullopt);
}

void Body::cancel() {
  if (t_) t_->abort(std::nullopt);
}

runtime::Task<HttpResult<std::optional<Bytes>>> Body::next_chunk() {
  auto t = t_;
  if (!t) co_return std::optional<Bytes>{};
  for (;;) {
    std::optional<runtime::Completion<bool>> wait;
    std::optional<Bytes> out;
    std::optional<HttpError> err;
    bool end = false;
    {
      std::lock_guard lk(t->mu);
      // Queued data is handed out before an error or the end is reported, so bytes that arrived
      // before a failure can still be read.
      if (!t->chunks.empty()) {
        out = std::move(t->chunks.front());
        t->chunks.pop_front();
        t->queued -= out->size();
      } else if (t->error) {
        err = *t->error;
      } else if (t->finished) {
        end = true;
      } else {
        // The waiter is registered under the same lock that found the queue empty, so data
        // arriving after the check still finds it.
        t->waiter.emplace(t->rt);
        wait = *t->waiter;
      }
    }
    if (out) {
      // Taking a chunk may bring the queue below LOW_WATER, so a paused transfer gets a chance to
      // resume.
      t->resume_if_paused();
      co_return std::move(out);
    }
    if (err) {
      // Once the head is out, failures are reported as body errors (cancellation keeps its kind)
      // and without the URL.
      if (err->kind != HttpError::Kind::canceled) err->kind = HttpError::Kind::body;
      err->url.clear();
      co_return std::move(*err);
    }
    if (end) co_return std::optional<Bytes>{};
    co_await *wait;
  }
}

std::string_view Response::reason() const { return reason_phrase(status_); }

std::optional<std::string> Response::header(std::string_view name) const {
  return find_header(headers_, name);
}

runtime::Task<HttpResult<WholeBody>> Response::read_all(std::uint64_t limit) {
  auto t = body_.t_;
  if (!t) co_return WholeBody{};
  {
    std::lock_guard lk(t->mu);
    t->collecting = true;
    t->limit = limit;
    // Reserves up front only when the announced length fits the limit, so a huge Content-Length
    // cannot make this allocate beyond the limit.
    if (content_length_ && *content_length_ <= limit) reserve_body(t->collected, *content_length_);
    // Chunks already queued move into collected; later ones go straight there from on_write.
    for (auto& c : t->chunks) {
      if (t->over_limit) break;
      if (t->collected.size() + c.size() > limit) {
        t->over_limit = true;
        t->collected.clear();
      } else {
        t->collected += c;
      }
    }
    t->chunks.clear();
    t->queued = 0;
  }
  // The queue was just emptied and collecting never pauses, so a transfer paused for a full queue
  // has to be resumed here.
  t->resume_if_paused();
  for (;;) {
    std::optional<runtime::Completion<bool>> wait;
    bool over = false;
    {
      std::lock_guard lk(t->mu);
      if (t->over_limit) {
        over = true;
      } else if (t->error) {
        HttpError e = *t->error;
        // Failures while collecting are reported as decode errors, except cancellation.
        if (e.kind != HttpError::Kind::canceled) e.kind = HttpError::Kind::decode;
        e.url.clear();
        co_return e;
      } else if (t->finished) {
        co_return WholeBody{std::move(t->collected), false};
      } else {
        t->waiter.emplace(t->rt);
        wait = *t->waiter;
      }
    }
    if (over) {
      t->abort(std::nullopt);  // stop now rather than when the response goes
      co_return WholeBody{{}, true};
    }
    co_await *wait;
  }
}

// ---------------------------------------------------------------- client

namespace {

std::string bare_host(const url::Url& u) {
  std::string h(u.hostname());
  // Strips the brackets of an IPv6 literal, "[::1]" becoming "::1", so IpAddress::parse and the
  // resolver see the bare form.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// The caller's credentials are meant for the origin it asked. The Fetch
// standard (HTTP-redirect fetch) removes Authorization when a redirect leaves
// that origin; like curl and other well-kept clients we also remove
// Proxy-Authorization and the caller's own Cookie. Once removed they stay
// removed, even if the chain comes back. Cookies of the cookie store are not
// headers here: they keep following their own domains.
void drop_credentials(Headers& headers) {
  std::erase_if(headers, [](const auto& h) {
    return text::ascii_iequals(h.first, "authorization") ||
           text::ascii_iequals(h.first, "proxy-authorization") ||
           text::ascii_iequals(h.first, "cookie");
  });
}

// A redirect that turns the request into a GET leaves its body behind, and
// with it every header that describes the body: the Fetch standard's
// request-body-header names (HTTP-redirect fetch) and Content-Length.
void drop_body_headers(Headers& headers) {
  std::erase_if(headers, [](const auto& h) {
    return text::ascii_iequals(h.first, "content-encoding") ||
           text::ascii_iequals(h.first, "content-language") ||
           text::ascii_iequals(h.first, "content-location") ||
           text::ascii_iequals(h.first, "content-type") ||
           text::ascii_iequals(h.first, "content-length");
  });
}

bool has_credentials(const url::Url& u) { return !u.username().empty() || !u.password().empty(); }

// curl sends the credentials of an address as Authorization. Those of the
// caller's address stay with its origin: a relative Location inherits them
// together with the host, and that hop keeps them. A server may not choose
// credentials itself, nor send the caller's to another origin.
bool credentials_refused(std::string_view location, const url::Url& current, const url::Url& next) {
  if (!has_credentials(next)) return false;
  if (!same_origin(current, next)) return true;
  if (!has_credentials(current)) return true;
  // Resolved against the current address without its credentials, the
  // Location shows whether it writes its own.
  auto bare = url::Url::parse(current.protocol() + "//" + current.host() +
                              std::string(current.pathname()) + std::string(current.search()));
  if (!bare) return true;
  auto own = url::Url::parse(location, &bare.value());
  return !own || has_credentials(own.value());
}

bool is_redirect(int status) {
  // Only these five statuses are followed; 300, 304 and the rest come back as responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Resolved {
  Result<Addresses> addresses;
  bool timed_out = false;
  bool canceled = false;
};

runtime::Task<void> run_resolver(std::shared_ptr<Resolver> r, std::string host,
                                 runtime::Completion<Resolved> done) {
  // Either the resolver's answer or the text of its exception completes done, so send() waits on
  // one Completion that the timer and the cancel callback can also complete.
  try {
    auto res = co_await r->resolve(std::move(host));
    done.complete(Resolved{std::move(res)});
  } catch (...) {
    done.complete(Resolved{fail(runtime::describe_exception(std::current_exception()))});
  }
}

curl_socket_t open_socket(void* clientp, curlsocktype purpose, curl_sockaddr* a) {
  // curl asks for every socket through this; CURL_SOCKET_BAD fails that connect attempt. A family
  // other than IPv4 or IPv6, or a too-short address, is refused.
  auto* t = static_cast<Transfer*>(clientp);
  std::optional<IpAddress> ip;
  if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&a->addr);
    ip = IpAddress::v4(ntohl(sin->sin_addr.s_addr));
  } else if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&a->addr);
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), &sin6->sin6_addr, 16);
    ip = IpAddress::v6_bytes(b);
  }
  // Only the addresses that the lookup of this hop answered.
  if (!ip || std::find(t->allowed.begin(), t->allowed.end(), *ip) == t->allowed.end()) {
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from passing to programs started with exec.
  return socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* p) {
  return static_cast<Transfer*>(p)->on_header(data, size * n);
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* p) {
  return static_cast<Transfer*>(p)->on_write(data, size * n);
}

struct HopPlan {
  std::string url;
  std::string method;
  Headers headers;
  // curl's POSTFIELDS does not copy the bytes, so start_hop copies this into the Transfer's
  // body_out, which lives as long as the handle.
  const Bytes* body = nullptr;
  bool send_body = false;
  std::optional<std::string> proxy;
  std::string resolve_entry;  // "host:port:addr,addr" or empty
  long timeout_ms = 0;
};

// Network thread: builds the handle and starts it.
void start_hop(const std::shared_ptr<Transfer>& t, const HopPlan& plan) {
  // Marks the transfer finished and fails its head with a builder error, so send() stops waiting.
  auto fail_now = [&](std::string cause) {
    HttpError e{HttpError::Kind::builder, plan.url, std::move(cause)};
    {
      std::lock_guard lk(t->mu);
      t->finished = true;
      t->head_out = true;
    }
    t->head.complete(e);
  };
  {
    std::lock_guard lk(t->mu);
    if (t->finished) return;  // canceled before it started
  }
  CURL* e = curl_easy_init();
  if (!e) return fail_now("cannot create a transfer");
  t->easy = e;
  t->head_only = plan.method == "HEAD";
  const auto& o = t->core->options;
  // Stores the Transfer pointer on the handle, where CURLINFO_PRIVATE can read it back.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_URL, plan.url.c_str());
  // Keeps curl from using signals for timeouts, which is required when several threads use curl.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, t->core->share);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // send() follows redirects, one handle per hop: curl itself never carries
  // credentials or headers on to a Location.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  // The proxy's own answer to CONNECT does not reach on_header, so only the target's head is
  // parsed.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The proxy comes from our matcher only: "" keeps curl from reading the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, plan.proxy ? plan.proxy->c_str() : "");
  // An empty COOKIEFILE turns on curl's cookie engine without reading a file; the share holds the
  // cookies.
  if (o.cookie_store) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (!o.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
  if (plan.timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, plan.timeout_ms);
  if (!plan.resolve_entry.empty()) {
    t->resolve_list = curl_slist_append(nullptr, plan.resolve_entry.c_str());
    // RESOLVE pins host:port to the addresses just looked up, so curl does no lookup of its own;
    // open_socket then checks each connect against the same list.
    curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve_list);
  }
  bool has_type = false;
  for (const auto& [k, v] : plan.headers) {
    if (text::ascii_iequals(k, "content-type")) has_type = true;
    // An empty value is sent as "Name;", curl's form for an empty header, because "Name:" would
    // remove the header instead.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // An empty "Expect:" removes the Expect header curl adds on its own to some requests with a
  // body.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (plan.send_body && !has_type)
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  if (plan.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (plan.send_body) {
    t->body_out = *plan.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body_out.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body_out.data());
    // POSTFIELDS makes the request a POST; any other method replaces the verb and keeps the body.
    if (plan.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  } else {
    // Reached for a GET without a body, including a request turned into GET by a redirect.
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (plan.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  }
  // Attached only after every option is set, so the loop starts a complete handle.
  NetLoop::instance().attach(t);
}

}  // namespace

HttpResult<std::shared_ptr<Client>> Client::build(ClientOptions options, runtime::Runtime& rt) {
  NetLoop::instance();  // curl's global set-up comes first
  auto core = std::make_shared<Core>();
  core->rt = &rt;
  // Without explicit proxy settings, the environment's settings are read here once per client.
  core->proxy = options.proxy ? *options.proxy : ProxyMatcher::from_environment();
  // Targets go through the caller's resolver when one is given; the system lookup is used
  // otherwise.
  if (!options.resolver) options.resolver = std::make_shared<SystemResolver>(rt);
  core->options = std::move(options);
  core->share = curl_share_init();
  if (!core->share) return HttpError{HttpError::Kind::builder, "", "cannot create a share"};
  // Per client: its own DNS entries (the resolver's answers), its own
  // connections and, when asked, its own cookies.
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (core->options.cookie_store)
    curl_share_setopt(core->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return std::shared_ptr<Client>(new Client(std::move(core)));
}

Client::~Client() = default;

runtime::Task<HttpResult<Response>> Client::send(Request req) {
  auto core = core_;
  runtime::Runtime& rt = *core->rt;
  const auto& o = core->options;
  std::optional<Clock::time_point> deadline;
  // One deadline covers the whole redirect chain: each lookup and hop gets only what is left of
  // it.
  if (o.timeout.count() > 0) deadline = Clock::now() + o.timeout;

  auto parsed = url::Url::parse(req.url);
  if (!parsed) co_return HttpError{HttpError::Kind::builder, "", parsed.error()};
  url::Url current = std::move(parsed).value();
  if (current.scheme() != "http" && current.scheme() != "https") {
    co_return HttpError{HttpError::Kind::builder, current.href(), "URL scheme is not allowed"};
  }
  if (!text::is_http_token(req.method)) {
    co_return HttpError{HttpError::Kind::builder, current.href(), "invalid HTTP method"};
  }
  for (const auto& [k, v] : req.headers) {
    if (!text::is_http_token(k) || !text::is_http_field_value(v)) {
      co_return HttpError{HttpError::Kind::builder, current.href(), "invalid header"};
    }
  }

  std::string method = req.method;
  // A body goes out when one is given or the method is neither GET nor HEAD, so a POST with an
  // empty body still sends one.
  bool send_body = !req.body.empty() || (method != "GET" && method != "HEAD");
  Headers headers = req.headers;
  // chain collects each address already left and is passed to the redirect policy.
  std::vector<url::Url> chain;

  for (;;) {
    auto request_error = [&](std::string cause, bool timed_out) {
      return HttpError{HttpError::Kind::request, current.href(), std::move(cause), timed_out};
    };
    // Checked on every hop, because a redirect may point to another scheme.
    if (current.scheme() != "http" && current.scheme() != "https") {
      co_return request_error("URL scheme is not allowed", false);
    }
    if (req.cancel && req.cancel->canceled()) {
      co_return HttpError{HttpError::Kind::canceled, current.href(), "canceled"};
    }

    HopPlan plan;
    plan.url = current.href();
    plan.method = method;
    plan.headers = headers;
    plan.body = &req.body;
    plan.send_body = send_body;
    // The proxy is chosen again on every hop, because the target changes.
    plan.proxy = core->proxy.proxy_for(current);

    // Where the socket goes: the proxy, or the target itself.
    std::string host;
    std::uint16_t port = 0;
    std::shared_ptr<Resolver> resolver = o.resolver;
    if (plan.proxy) {
      auto pu = url::Url::parse(*plan.proxy);
      if (!pu) co_return request_error("invalid proxy address", false);
      host = bare_host(*pu);
      // A proxy address without a port is dialed on 80.
      port = pu->port_number().value_or(80);
      // The proxy is the user's own choice: looked up without filtering.
      resolver = std::make_shared<SystemResolver>(rt);
    } else {
      host = bare_host(current);
      port = current.port_or_default().value_or(80);
    }
    if (host.empty()) co_return request_error("no host", false);

    Addresses allowed;
    // A literal address needs no lookup and no resolve entry: curl dials it directly, and
    // open_socket accepts only that address.
    if (auto ip = IpAddress::parse(host)) {
      allowed.push_back(*ip);
    } else {
      runtime::Completion<Resolved> done(rt);
      rt.spawn(run_resolver(resolver, host, done));
      if (deadline) {
        // The timer and the cancel callback can complete done with a timeout or a cancel in place
        // of the answer.
        NetLoop::instance().at(*deadline, [done] {
          done.complete(Resolved{fail("operation timed out"), true, false});
        });
      }
      std::uint64_t cancel_id = 0;
      if (req.cancel) {
        cancel_id = req.cancel->on_cancel([done] {
          done.complete(Resolved{fail("canceled"), false, true});
        });
      }
      Resolved r = co_await done;
      // The cancel callback is forgotten once the lookup is over, so it no longer holds done.
      if (req.cancel) req.cancel->forget(cancel_id);
      if (r.canceled) co_return HttpError{HttpError::Kind::canceled, current.href(), "canceled"};
      if (!r.addresses) co_return request_error(r.addresses.error(), r.timed_out);
      allowed = std::move(r.addresses).value();
      if (allowed.empty()) co_return request_error("no address", false);
      std::string entry = host + ":" + std::to_string(port) + ":";
      for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i) entry += ",";
        entry += allowed[i].is_v6() ? "[" + allowed[i].text() + "]" : allowed[i].text();
      }
      plan.resolve_entry = std::move(entry);
    }

    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // A deadline used up by the lookup ends the request before any handle is made; otherwise
      // curl gets the rest as its own timeout.
      if (left.count() <= 0) co_return request_error("operation timed out", true);
      plan.timeout_ms = static_cast<long>(left.count());
    }

    auto t = std::make_shared<Transfer>(core, rt);
    t->url = current.href();
    t->allowed = std::move(allowed);
    if (req.cancel) {
      // The callback holds only a weak pointer, so the cancel source does not keep the transfer
      // alive; if the transfer is gone by the time of a cancel, the callback does nothing.
      std::weak_ptr<Transfer> w = t;
      std::string at = current.href();
      req.cancel->on_cancel([w, at] {
        if (auto s = w.lock()) s->abort(HttpError{HttpError::Kind::canceled, at, "canceled"});
      });
    }
    // start_hop builds and attaches the handle on the network thread; the plan is moved into the
    // posted job.
    NetLoop::instance().post([t, plan = std::move(plan)] { start_hop(t, plan); });

    // Only the head is awaited; the body keeps arriving in the Transfer after this returns.
    auto head = co_await t->head;
    if (!head) co_return head.error();

    int status = head->status;
    if (o.redirect_policy && is_redirect(status)) {
      if (auto loc = find_header(head->headers, "location")) {
        auto next = url::Url::parse(*loc, &current);
        if (next) {
          chain.push_back(current);
          RedirectAction action = o.redirect_policy(RedirectAttempt{status, next.value(), chain});
          // With stop, the redirect response itself becomes the result.
          if (action.kind != RedirectAction::Kind::stop) {
            // Any other action ends this hop's transfer before the next hop starts or the error is
            // returned.
            t->abort(std::nullopt);
            if (action.kind == RedirectAction::Kind::refuse) {
              co_return HttpError{HttpError::Kind::redirect, current.href(), action.message};
            }
            // Checked only after the policy allows the redirect.
            if (credentials_refused(*loc, current, next.value())) {
              co_return HttpError{HttpError::Kind::redirect, current.href(),
                                  "the redirect address carries credentials"};
            }
            // 303 turns any method but GET and HEAD into GET; 301 and 302 do so only for POST; 307
            // and 308 keep both the method and the body.
            if ((status == 303 && method != "GET" && method != "HEAD") ||
                ((status == 301 || status == 302) && method == "POST")) {
              method = "GET";
              send_body = false;
              drop_body_headers(headers);
            }
            if (!same_origin(current, next.value())) drop_credentials(headers);
            current = std::move(next).value();
            continue;
          }
        }
      }
    }

    Response resp;
    resp.status_ = status;
    resp.headers_ = std::move(head->headers);
    resp.url_ = current;
    resp.content_length_ = head->content_length;
    // The Transfer passes to the Body, which aborts it when the Body goes.
    resp.body_ = Body(t);
    co_return resp;
  }
}

}  // namespace tavu::http
