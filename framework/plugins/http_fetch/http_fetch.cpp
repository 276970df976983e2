/*
 * Runs HTTP requests for pages in steps that share an Entry kept in the resource table under a
 * numeric id. fetch validates the description and stores a prepared request, and send performs it
 * and reports the response head. After that, a pump task reads the body ahead into the entry's
 * buffer while read_body hands it out in pieces. The pump and readers meet under the entry's mutex
 * through two one-shot completions: the pump waits once READ_AHEAD_HIGH bytes are queued, and a
 * read waits when nothing is queued. Closing the entry wakes both, and run_command maps the
 * command names onto these steps.
 */
#include "framework/plugins/http_fetch/http_fetch.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/args.hpp"
#include "framework/bridge/decode.hpp"
#include "framework/text/http_token.hpp"
#include "framework/text/percent.hpp"
#include "framework/url/url.hpp"

namespace tavu::plugins::http_fetch {

namespace {

// The cause is appended except for cancellations, so a cancelled request reports only the
// description.
std::string error_text(const http::HttpError& e) {
  std::string s = e.description();
  if (!e.cause.empty() && e.kind != http::HttpError::Kind::canceled) s += ": " + e.cause;
  return s;
}

}  // namespace

std::string scope_message(std::string_view url) {
  return "url not allowed by the configured scope: " + std::string(url);
}

// One request through its life: prepared until send takes the request, sending while awaiting the
// head, streaming once the body is pumped. The bytes from buffer[taken] on are the ones not yet
// handed out.
struct FetchPlugin::Entry final : Resource {
  enum class State { prepared, sending, streaming };
  explicit Entry(runtime::Runtime& r) : rt(r) {}
  runtime::Runtime& rt;
  std::mutex mu;
  State state = State::prepared;
  http::Request request;
  std::shared_ptr<http::Client> client;
  std::shared_ptr<http::CancelSource> cancel = http::CancelSource::make();

  // The body read ahead of the page.
  Bytes buffer;
  std::size_t taken = 0;  // bytes of `buffer` already handed out
  bool ended = false;
  bool closed = false;
  std::optional<std::string> error;
  std::optional<runtime::Completion<bool>> reader;  // a read waiting for bytes
  std::optional<runtime::Completion<bool>> pumper;  // the pump waiting for room
  bool reading = false;

  // For example, a 10-byte buffer with taken 4 has 6 bytes queued.
  std::size_t queued() const { return buffer.size() - taken; }

  // Stops the request, before or after its head arrived; a waiting read
  // answers the end.
  void close() override {
    // Cancellation happens first, outside the lock. The completions are moved out under the lock
    // and completed only after it is released, so a woken task that locks mu again does not find
    // it held.
    cancel->cancel();
    std::optional<runtime::Completion<bool>> woken_reader, woken_pumper;
    {
      std::lock_guard lk(mu);
      closed = true;
      woken_reader = std::exchange(reader, std::nullopt);
      woken_pumper = std::exchange(pumper, std::nullopt);
    }
    if (woken_reader) woken_reader->complete(true);
    if (woken_pumper) woken_pumper->complete(true);
  }
};

FetchPlugin::FetchPlugin(runtime::Runtime& rt, std::shared_ptr<ResourceTable> resources,
                         http::ClientOptions options)
    : rt_(rt), resources_(std::move(resources)), options_(std::move(options)) {}

std::shared_ptr<FetchPlugin::Entry> FetchPlugin::find(std::uint32_t rid) {
  return resources_->get_as<Entry>(rid);
}

std::size_t FetchPlugin::open_count() { return resources_->count<Entry>(); }

// Builds but does not send the request, and answers with the new resource id. With a raw body, the
// description is percent-encoded JSON in the REQUEST_HEADER header and the raw bytes become the
// request body. Otherwise the named arguments are the description and the body stays empty.
Result<bridge::Json> FetchPlugin::fetch(const bridge::CommandCall& call, ScopeCheck scope) {
  // The description comes as named arguments, or in a header beside a raw body.
  bridge::Json desc;
  Bytes body;
  if (const bridge::RawBody* raw = call.raw_body()) {
    auto header = raw->header(REQUEST_HEADER);
    if (!header)
      return fail(
          bridge::arg_error(call, "request", "missing header " + std::string(REQUEST_HEADER)));
    auto description = text::percent_decode_exact(*header);
    // A failed percent decode and malformed JSON both end in the same malformed-description error.
    auto decoded = description ? bridge::decode_json(*description) : Result<bridge::Json>(fail(""));
    if (!decoded) return fail(bridge::arg_error(call, "request", "malformed request description"));
    desc = std::move(decoded).value();
    body = raw->body;
  } else {
    desc = std::get<bridge::Json>(call.args);
  }
  if (!desc.is_object()) return fail(bridge::arg_error(call, "request", "expected an object"));

  auto url_it = desc.find("url");
  if (url_it == desc.end() || !url_it->is_string()) {
    return fail(bridge::missing_arg_error(call, "url"));
  }
  std::string method = "GET";
  // An absent or null method means GET; any other value must be a string that is an HTTP token.
  if (auto m = desc.find("method"); m != desc.end() && !m->is_null()) {
    if (!m->is_string() || !text::is_http_token(m->get<std::string>())) {
      return fail(bridge::arg_error(call, "method", "invalid HTTP method"));
    }
    method = m->get<std::string>();
  }
  http::Headers headers;
  // Headers must be [name, value] string pairs; they are kept in order with duplicates included,
  // and one bad pair refuses the whole call.
  if (auto h = desc.find("headers"); h != desc.end() && !h->is_null()) {
    if (!h->is_array())
      return fail(bridge::arg_error(call, "headers", "expected a list of name and value pairs"));
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return fail(bridge::arg_error(call, "headers", "expected a list of name and value pairs"));
      }
      std::string name = pair[0], value = pair[1];
      if (!text::is_http_token(name))
        return fail(bridge::arg_error(call, "headers", "invalid header name `" + name + "`"));
      if (!text::is_http_field_value(value)) {
        return fail(bridge::arg_error(call, "headers", "invalid value of header `" + name + "`"));
      }
      headers.emplace_back(std::move(name), std::move(value));
    }
  }

  // The address that is judged is the address that is requested.
  const std::string& input = url_it->get_ref<const std::string&>();
  auto parsed = url::Url::parse(input);
  if (!parsed) return fail(bridge::arg_error(call, "url", parsed.error()));
  const std::string& href = parsed->href();
  // An empty ScopeCheck refuses every address rather than allowing it.
  if (!scope || !scope(href)) return fail(scope_message(href));

  http::ClientOptions options = options_;
  // A redirect is followed only while previous holds at most MAX_REDIRECTS entries and the next
  // address passes the same scope. The options are a copy, so options_ stays unchanged for later
  // requests.
  options.redirect_policy = [scope](const http::RedirectAttempt& a) {
    if (a.previous.size() > MAX_REDIRECTS)
      return http::RedirectAction::refuse("too many redirects");
    if (!scope(a.next.href())) return http::RedirectAction::refuse(scope_message(a.next.href()));
    return http::RedirectAction::follow();
  };
  auto client = http::Client::build(std::move(options), rt_);
  if (!client) return fail(error_text(client.error()));

  // The entry's cancel source is shared with the request, so closing the entry cancels the send or
  // the body stream in flight.
  auto e = std::make_shared<Entry>(rt_);
  e->client = std::move(client).value();
  e->request.method = std::move(method);
  e->request.url = href;
  e->request.headers = std::move(headers);
  e->request.body = std::move(body);
  e->request.cancel = e->cancel;
  return bridge::Json(resources_->add(std::move(e)));
}

// The request is moved out of the entry, so a second send of the same id fails. A failed send
// releases the id, so later calls with it report an invalid id.
runtime::Task<Result<bridge::Json>> FetchPlugin::send(std::uint32_t rid) {
  auto e = find(rid);
  if (!e) co_return fail("invalid request id " + std::to_string(rid));
  http::Request request;
  {
    std::lock_guard lk(e->mu);
    if (e->state != Entry::State::prepared)
      co_return fail("request " + std::to_string(rid) + " was already sent");
    e->state = Entry::State::sending;
    request = std::move(e->request);
  }
  auto response = co_await e->client->send(std::move(request));
  if (!response) {
    resources_->release(rid);
    co_return fail(error_text(response.error()));
  }
  // Headers go out as [name, value] pairs in the response's order, duplicates kept.
  bridge::Json headers = bridge::Json::array();
  for (const auto& [k, v] : response->headers()) headers.push_back(bridge::Json::array({k, v}));
  bridge::Json out = bridge::Json::object();
  out["status"] = response->status();
  out["statusText"] = std::string(response->reason());
  out["url"] = response->url().href();
  out["headers"] = std::move(headers);
  out["rid"] = rid;
  {
    std::lock_guard lk(e->mu);
    // The state turns streaming before the pump is spawned, so a read arriving now waits for bytes
    // instead of reporting that there is no response yet.
    e->state = Entry::State::streaming;
  }
  // The pump holds its own shared_ptr to the entry, so it keeps running until the body ends or the
  // entry is closed, even after the table lets the entry go.
  rt_.spawn(pump(e, std::move(response).value()));
  co_return out;
}

// Each pass either parks on pumper while queued() has reached READ_AHEAD_HIGH, or appends one
// chunk and wakes any waiting read. The loop ends on an error, the end of the body, or close.
runtime::Task<void> FetchPlugin::pump(std::shared_ptr<Entry> e, http::Response response) {
  for (;;) {
    std::optional<runtime::Completion<bool>> wait;
    {
      std::lock_guard lk(e->mu);
      if (e->closed) break;
      if (e->queued() >= READ_AHEAD_HIGH) {
        e->pumper.emplace(e->rt);
        wait = e->pumper;
      }
    }
    // A woken pump checks closed and the queue again, since close wakes it too.
    if (wait) {
      co_await *wait;
      continue;
    }
    auto chunk = co_await response.body().next_chunk();
    std::optional<runtime::Completion<bool>> reader;
    bool stop = false;
    {
      std::lock_guard lk(e->mu);
      if (!chunk) {
        // A failure after close is not recorded, so reads on a closed entry end quietly instead of
        // with the cancellation error.
        if (!e->closed) e->error = error_text(chunk.error());
        e->ended = stop = true;
      } else if (!*chunk) {
        e->ended = stop = true;
      } else {
        // When everything buffered has been handed out, the buffer is reset before appending so
        // that it does not keep growing. For example, with taken 8 of 8 the buffer clears and the
        // new chunk starts at offset 0.
        if (e->taken > 0 && e->taken == e->buffer.size()) {
          e->buffer.clear();
          e->taken = 0;
        }
        e->buffer += **chunk;
      }
      reader = std::exchange(e->reader, std::nullopt);
    }
    if (reader) reader->complete(true);
    if (stop) break;
  }
  // Reached on every exit from the loop, including after the normal end of the body.
  response.body().cancel();
}

// Returns up to MAX_READ_BYTES of queued body, waits when none is queued, and returns an empty
// Bytes at the end. Reaching the end or an error releases the id, so one more read reports an
// invalid id.
runtime::Task<Result<Bytes>> FetchPlugin::read_body(std::uint32_t rid) {
  auto e = find(rid);
  if (!e) co_return fail("invalid request id " + std::to_string(rid));
  for (;;) {
    std::optional<runtime::Completion<bool>> wait, pumper;
    Bytes out;
    bool finished = false;
    std::optional<std::string> error;
    {
      std::lock_guard lk(e->mu);
      if (e->state != Entry::State::streaming)
        co_return fail("request " + std::to_string(rid) + " has no response yet");
      if (e->queued() > 0) {
        std::size_t n = std::min(e->queued(), MAX_READ_BYTES);
        // When the whole buffer is taken from offset 0, it is moved out instead of copied.
        if (e->taken == 0 && n == e->buffer.size()) {
          out = std::move(e->buffer);
          e->buffer.clear();
        } else {
          // For example, with 100 bytes queued from taken 0 and n at 40, bytes 0 to 39 go out and
          // taken becomes 40. The handed-out prefix is erased only once taken passes
          // READ_AHEAD_LOW, which limits repeated copying.
          out = e->buffer.substr(e->taken, n);
          e->taken += n;
          if (e->taken == e->buffer.size()) {
            e->buffer.clear();
            e->taken = 0;
          } else if (e->taken > READ_AHEAD_LOW) {
            e->buffer.erase(0, e->taken);
            e->taken = 0;
          }
        }
        // The pump is woken only once the queue falls below READ_AHEAD_LOW; the gap up to
        // READ_AHEAD_HIGH keeps it from waking on every read.
        if (e->pumper && e->queued() < READ_AHEAD_LOW)
          pumper = std::exchange(e->pumper, std::nullopt);
      } else if (e->error) {
        error = e->error;
        finished = true;
      } else if (e->ended || e->closed) {
        finished = true;
      } else if (e->reader) {
        // A second read while one is already waiting is refused rather than queued.
        co_return fail("request " + std::to_string(rid) + " is already being read");
      } else {
        e->reader.emplace(e->rt);
        wait = e->reader;
      }
    }
    if (pumper) pumper->complete(true);
    if (!out.empty()) co_return out;
    if (finished) {
      resources_->release(rid);
      if (error) co_return fail(*error);
      co_return Bytes();
    }
    // After waking, the loop checks the entry again, since close and the end of the body also wake
    // it.
    co_await *wait;
  }
}

Result<bridge::Json> FetchPlugin::cancel(std::uint32_t rid) {
  // Cancelling what has already ended is not an error; another plugin's
  // resource is not this command's to close.
  if (find(rid)) (void)resources_->close(rid);
  return bridge::Json(nullptr);
}

// Same as cancel: the entry is closed whether the head or the body is in flight.
Result<bridge::Json> FetchPlugin::cancel_body(std::uint32_t rid) { return cancel(rid); }

// Returns false only for names this plugin does not handle; otherwise the call is answered,
// possibly later. fetch needs no id, while the other four first need a valid rid argument.
bool run_command(FetchPlugin& plugin, std::string_view name, bridge::CommandCall call,
                 ScopeCheck scope) {
  if (name == "fetch") {
    bridge::settle(call.responder, plugin.fetch(call, std::move(scope)));
    return true;
  }
  bool known = name == "fetch_send" || name == "fetch_read_body" || name == "fetch_cancel" ||
               name == "fetch_cancel_body";
  if (!known) return false;
  auto rid = bridge::arg_rid(call);
  if (!rid) {
    call.responder.reject(bridge::Json(rid.error()));
    return true;
  }
  if (name == "fetch_cancel") {
    bridge::settle(call.responder, plugin.cancel(*rid));
  } else if (name == "fetch_cancel_body") {
    bridge::settle(call.responder, plugin.cancel_body(*rid));
  } else if (name == "fetch_send") {
    // send and read_body run as tasks on the app's runtime, or on the global one when the call has
    // no app.
    runtime::Runtime& rt = call.app ? call.app->runtime() : runtime::Runtime::global();
    // The plugin is passed by reference, so it must outlive the spawned task.
    rt.spawn([](FetchPlugin& p, std::uint32_t rid, bridge::Responder r) -> runtime::Task<void> {
      bridge::settle(r, co_await p.send(rid));
    }(plugin, *rid, call.responder));
  } else {
    runtime::Runtime& rt = call.app ? call.app->runtime() : runtime::Runtime::global();
    rt.spawn([](FetchPlugin& p, std::uint32_t rid, bridge::Responder r) -> runtime::Task<void> {
      bridge::settle_bytes(r, co_await p.read_body(rid));
    }(plugin, *rid, call.responder));
  }
  return true;
}

}  // namespace tavu::plugins::http_fetch
