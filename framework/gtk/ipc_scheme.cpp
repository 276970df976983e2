// The bridge scheme: a page POSTs its call to ipc://localhost/<command>, the
// answer comes back as the response, with X-Tavu-Status saying whether it
// settles or rejects. Only our own views' pages of the asset origin are let
// through; everything else is refused as not allowed before its body is read.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/bridge/transport.hpp"
#include "framework/bridge/wire.hpp"
#include "framework/gtk/answer_sink.hpp"
#include "framework/gtk/backend.hpp"

namespace tavu::gtk {

namespace {

void respond(WebKitURISchemeRequest* req, bool ok, const char* type, std::string body,
             bool announce_length) {
  size_t size = body.size();
  gint64 length = 0;
  GInputStream* s = stream_of(std::move(body), &length);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(s, length);
  g_object_unref(s);
  webkit_uri_scheme_response_set_status(res, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(res, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", bridge::wire::ASSET_ORIGIN);
  std::string expose = bridge::wire::STATUS_HEADER;
  if (announce_length) expose.append(", ").append(bridge::wire::LENGTH_HEADER);
  soup_message_headers_append(h, "Access-Control-Expose-Headers", expose.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  soup_message_headers_append(h, bridge::wire::STATUS_HEADER,
                              ok ? bridge::wire::STATUS_OK : bridge::wire::STATUS_ERROR);
  if (announce_length)
    soup_message_headers_append(h, bridge::wire::LENGTH_HEADER, std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(res, h);
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
}

void finish(WebKitURISchemeRequest* req, bridge::WireAnswer a) {
  if (a.raw) {
    respond(req, a.ok, bridge::wire::RAW_TYPE, std::move(a.bytes), true);
  } else {
    respond(req, a.ok, bridge::wire::JSON_TYPE, std::move(a.json), false);
  }
}

using SchemeSink = MainThreadSink<WebKitURISchemeRequest, finish>;

// The body, in one allocation when the page announced its length (our page
// script always does); a body that is longer than announced is refused.
Result<Bytes> read_body(GInputStream* in, std::optional<size_t> announced) {
  Bytes out;
  if (!in) return out;
  size_t used = 0;
  out.resize(announced ? *announced : size_t{1} << 16);
  char probe[1];
  for (;;) {
    if (used == out.size() && !announced) out.resize(out.size() * 2);
    // Once the announced bytes are in, one more byte tells a longer body.
    bool full = used == out.size();
    GError* e = nullptr;
    gssize n = full ? g_input_stream_read(in, probe, sizeof probe, nullptr, &e)
                    : g_input_stream_read(in, out.data() + used, out.size() - used, nullptr, &e);
    if (n < 0) {
      std::string m = e ? e->message : "read error";
      if (e) g_error_free(e);
      return fail(m);
    }
    if (n == 0) break;
    if (full) return fail("longer than its announced length");
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

std::optional<size_t> announced_length(SoupMessageHeaders* headers) {
  const char* v =
      headers ? soup_message_headers_get_one(headers, bridge::wire::BODY_LENGTH_HEADER) : nullptr;
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (errno || *end || *v == '-' || n > std::numeric_limits<size_t>::max() / 2) return std::nullopt;
  return static_cast<size_t>(n);
}

void serve(WebKitURISchemeRequest* req, const CallTarget& target,
           const bridge::Responder& responder) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  const char* escaped = path && *path == '/' ? path + 1 : "";
  if (std::strlen(escaped) > bridge::MAX_WIRE_NAME_BYTES) {
    bridge::refuse_long_name(responder);
    return;
  }
  bridge::WireCall call;
  if (auto decoded = bridge::name_from_path(escaped)) call.name = std::move(*decoded);

  // The caller, from what is known before the body: one of our web views
  // with a page of ours, and no other origin speaking for it. A no-cors POST
  // from another origin carries no Origin, so the view and its page decide.
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  std::optional<bridge::Caller> caller = caller_of(view);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!starts_with(uri, bridge::wire::IPC_BASE) || !bridge::admits(caller) ||
      (origin && std::strcmp(origin, bridge::wire::ASSET_ORIGIN) != 0) || !method ||
      std::strcmp(method, "POST") != 0) {
    bridge::refuse_wire_call(call.name, responder);
    return;
  }

  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  auto body = read_body(in, announced_length(headers));
  if (in) g_object_unref(in);
  if (!body) {
    responder.reject(bridge::Json("the call's body could not be read: " + body.error()));
    return;
  }
  call.body = std::move(body).value();
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  if (type && std::strcmp(type, bridge::wire::RAW_TYPE) == 0) {
    call.raw = true;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) call.headers.emplace_back(k, v);
  }
  bridge::handle_wire_call(std::move(call), caller, target.app, responder, target.dispatch);
}

void on_request(WebKitURISchemeRequest* req, gpointer data) {
  bridge::Responder responder;
  call_boundary("bridge request", responder, [&] {
    responder = bridge::Responder(std::make_shared<SchemeSink>(req));
    serve(req, *static_cast<const CallTarget*>(data), responder);
  });
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* web, const CallTarget* target) {
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, bridge::wire::IPC_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, bridge::wire::IPC_SCHEME);
  webkit_web_context_register_uri_scheme(web, bridge::wire::IPC_SCHEME, on_request,
                                         const_cast<CallTarget*>(target), nullptr);
}

std::optional<bridge::Caller> caller_of(WebKitWebView* view) {
  WebViewInfo* info = view ? webview_info(view) : nullptr;
  if (!info) return std::nullopt;
  const char* page = webkit_web_view_get_uri(view);
  bridge::Caller c;
  c.window_label = info->window_label;
  c.webview_label = info->webview_label;
  c.page_url = page ? page : "";
  c.local = info->local_pages && starts_with(page, bridge::wire::ASSET_BASE);
  return c;
}

}  // namespace tavu::gtk
