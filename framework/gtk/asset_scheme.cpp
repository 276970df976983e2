// The asset origin tavu://localhost/: the embedded interface from the asset
// table, with the Content-Security-Policy of the configuration.
#include <cstring>

#include "framework/assets/asset_table.hpp"
#include "framework/bridge/wire.hpp"
#include "framework/gtk/backend.hpp"

namespace tavu::gtk {

namespace {

// The request does not keep the GError, so it is freed here after finishing.
void finish_error(WebKitURISchemeRequest* req, int code, const std::string& message) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

void serve(WebKitURISchemeRequest* req, const app::ApplicationContext& ctx) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  if (!starts_with(uri, bridge::wire::ASSET_BASE)) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(req);
  // A missing or empty path is served as "/".
  auto asset =
      assets::serve_asset(ctx.assets, path && *path ? path : "/", ctx.config.app.security.csp);
  if (!asset) {
    // serve_asset's own error text becomes the request's error message.
    finish_error(req, G_IO_ERROR_NOT_FOUND, asset.error());
    return;
  }
  gint64 length = 0;
  // The body is moved into the stream, not copied; length receives its size.
  GInputStream* body = stream_of(std::move(asset->body), &length);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(body, length);
  // The response holds its own reference to the stream, so this one is dropped.
  g_object_unref(body);
  webkit_uri_scheme_response_set_status(res, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(res, asset->content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers; WebKit's own MIME type is separate.
  soup_message_headers_append(h, "Content-Type", asset->content_type.c_str());
  // The policy header is sent only when serve_asset returned one.
  if (asset->csp) soup_message_headers_append(h, "Content-Security-Policy", asset->csp->c_str());
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, res);
  // The request has been finished with the response; this drops the local reference.
  g_object_unref(res);
}

void on_request(WebKitURISchemeRequest* req, gpointer ctx) {
  // serve finishes the request last: whatever it throws, the request is
  // still open.
  try {
    serve(req, *static_cast<const app::ApplicationContext*>(ctx));
  } catch (const std::exception& e) {
    report_escaped("asset request", e.what());
    // The page only sees a generic message; the exception's text goes to report_escaped.
    finish_error(req, G_IO_ERROR_FAILED, "the asset could not be served");
  } catch (...) {
    report_escaped("asset request", "unknown exception");
    finish_error(req, G_IO_ERROR_FAILED, "the asset could not be served");
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web, const app::ApplicationContext* ctx) {
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  // Registered as secure first, so pages from this scheme count as a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(sec, bridge::wire::ASSET_SCHEME);
  webkit_web_context_register_uri_scheme(web, bridge::wire::ASSET_SCHEME, on_request,
                                         const_cast<app::ApplicationContext*>(ctx), nullptr);
}

GInputStream* stream_of(std::string&& bytes, gint64* length) {
  // The heap string is owned by the GBytes and deleted by its free function when the last
  // reference goes; its data pointer stays valid because the string is never moved again.
  auto* owned = new std::string(std::move(bytes));
  *length = static_cast<gint64>(owned->size());
  GBytes* b = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(b);
  return s;
}

bool starts_with(const char* s, const char* prefix) {
  // A null s gives false; only the prefix's length is compared, so anything may follow it.
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace tavu::gtk
