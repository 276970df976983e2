// Web-process side of the fast bridge channel. Local pages of the main window
// get a function __TAVU_CHANNEL__(cmd, text, body, done) that sends a call to
// the UI process as a user message; raw bodies and raw answers travel in
// memfds passed with the message, not through the network stack. The UI
// process checks the sender of every message again.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/bridge/wire.hpp"
#include "framework/os/memory.hpp"

namespace {

using namespace tavu;

// A call waiting for its answer: it holds a reference to the page's JS context and to the done
// callback, and finish releases both.
struct Pending {
  JSCContext* context;
  JSCValue* done;
};

// Calls done(ok, json, bytes) once and ends the call. json becomes a JS string or null. bytes gets
// an extra reference, so the caller still owns its own and must release it. Every reference held
// by the Pending is dropped before it is deleted, so p must not be used afterwards.
void finish(Pending* p, gboolean ok, const char* json, JSCValue* bytes) {
  JSCValue* json_value =
      json ? jsc_value_new_string(p->context, json) : jsc_value_new_null(p->context);
  JSCValue* bytes_value = bytes ? JSC_VALUE(g_object_ref(bytes)) : jsc_value_new_null(p->context);
  JSCValue* r = jsc_value_function_call(p->done, G_TYPE_BOOLEAN, ok, JSC_TYPE_VALUE, json_value,
                                        JSC_TYPE_VALUE, bytes_value, G_TYPE_NONE);
  if (r) g_object_unref(r);
  g_object_unref(json_value);
  g_object_unref(bytes_value);
  g_object_unref(p->done);
  g_object_unref(p->context);
  delete p;
}

// An ArrayBuffer made by the page's own allocator, filled from the memfd: the
// one copy inside this process.
JSCValue* array_buffer_from_fd(JSCContext* ctx, int fd, guint64 size) {
  JSCValue* ctor = jsc_context_get_value(ctx, "ArrayBuffer");
  JSCValue* buf =
      jsc_value_constructor_call(ctor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
  g_object_unref(ctor);
  // A failed construction or a value that is not a buffer is handed back unfilled, possibly as
  // null.
  if (!buf || !jsc_value_is_array_buffer(buf)) return buf;
  gsize have = 0;
  auto* dst = static_cast<char*>(jsc_value_array_buffer_get_data(buf, &have));
  tavu::os::advise_huge_pages(dst, have);
  size_t done = 0;
  // Bytes are read only when the buffer really holds size bytes. pread with an explicit offset
  // carries on after short reads and stops on an error or at end of file, leaving the rest of the
  // buffer as the constructor made it.
  while (done < size && have >= size) {
    ssize_t n = pread(fd, dst + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return buf;
}

// Completion of the message sent by channel_call. It turns the UI process's answer, or the failure
// to get one, into exactly one call of finish.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    // The error text is wrapped in quotes so that done receives it as a JSON string.
    std::string m = std::string("\"") + (error ? error->message : "no answer") + "\"";
    if (error) g_error_free(error);
    finish(p, FALSE, m.c_str(), nullptr);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  gboolean ok = FALSE, raw = FALSE;
  const char* json = "null";
  guint64 size = 0;
  // Parameters of any other shape leave ok false and json "null", so the page sees a failed call.
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::wire::ANSWER_TYPE)))
    g_variant_get(params, bridge::wire::ANSWER_READ, &ok, &json, &raw, &size);
  JSCValue* bytes = nullptr;
  if (raw) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    // Only the first descriptor of the list is used. g_unix_fd_list_get hands out a duplicate,
    // which is closed once its bytes are copied.
    int fd = fds && g_unix_fd_list_get_length(fds) > 0 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd >= 0) {
      bytes = array_buffer_from_fd(p->context, fd, size);
      close(fd);
    }
  }
  // Copied so that the text outlives the reply, which is released on the next line.
  std::string json_copy = json;
  g_object_unref(reply);
  // A raw answer passes null as json and hands over the bytes instead.
  finish(p, ok, raw ? nullptr : json_copy.c_str(), bytes);
  if (bytes) g_object_unref(bytes);
}

// __TAVU_CHANNEL__(cmd, text, body, done): text is the JSON arguments, or the
// headers as JSON when body (ArrayBuffer or typed array) is given.
void channel_call(GPtrArray* args, gpointer page_ptr) {
  auto* page = WEBKIT_WEB_PAGE(page_ptr);
  // Too few arguments, or a done that is not a function, end the call silently before anything is
  // allocated, so the page is never answered.
  if (args->len < 4) return;
  auto* cmd = static_cast<JSCValue*>(args->pdata[0]);
  auto* text = static_cast<JSCValue*>(args->pdata[1]);
  auto* body = static_cast<JSCValue*>(args->pdata[2]);
  auto* done = static_cast<JSCValue*>(args->pdata[3]);
  if (!jsc_value_is_function(done)) return;
  JSCContext* ctx = jsc_value_get_context(done);
  // The Pending keeps the context and the callback alive until on_reply or the failure path below
  // calls finish.
  auto* p = new Pending{JSC_CONTEXT(g_object_ref(ctx)), JSC_VALUE(g_object_ref(done))};

  gchar* name = jsc_value_to_string(cmd);
  gchar* text_s = jsc_value_to_string(text);
  GUnixFDList* fds = nullptr;
  gboolean raw = FALSE;
  guint64 size = 0;
  if (jsc_value_is_array_buffer(body) || jsc_value_is_typed_array(body)) {
    gsize n = 0;
    void* data = jsc_value_is_array_buffer(body) ? jsc_value_array_buffer_get_data(body, &n)
                                                 : jsc_value_typed_array_get_data(body, &n);
    // For typed arrays the length from get_data counts elements, so the byte size is read
    // separately: a Uint32Array of 3 elements gives 12.
    if (jsc_value_is_typed_array(body)) n = jsc_value_typed_array_get_size(body);
    int fd = os::bytes_to_memfd(bridge::wire::CALL_MEMFD, data, n);
    // When no memfd can be made, the page is answered at once with a JSON error string and no
    // message is sent.
    if (fd < 0) {
      g_free(name);
      g_free(text_s);
      finish(p, FALSE, "\"the call's bytes could not be passed on\"", nullptr);
      return;
    }
    fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    raw = TRUE;
    size = n;
  }
  // raw and size tell the UI process whether a memfd comes with the message and how many bytes it
  // holds. Without a body, raw is false and size is 0.
  GVariant* params = g_variant_new(bridge::wire::CALL_TYPE, name, text_s, raw, size);
  g_free(name);
  g_free(text_s);
  WebKitUserMessage* msg =
      webkit_user_message_new_with_fd_list(bridge::wire::CHANNEL_CALL, params, fds);
  if (fds) g_object_unref(fds);
  webkit_web_page_send_message_to_view(page, msg, nullptr, on_reply, p);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  // Only the main frame of a page whose address starts with the asset base gets the function;
  // other frames and outside pages never see it.
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri ||
      std::strncmp(uri, bridge::wire::ASSET_BASE, std::strlen(bridge::wire::ASSET_BASE)) != 0)
    return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function_variadic(
      ctx, bridge::wire::CHANNEL_FUNCTION, G_CALLBACK(channel_call), page, nullptr, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // The property is configurable, so page scripts can redefine or delete it. It is defined again
  // each time the window object is cleared.
  jsc_value_object_define_property_data(global, bridge::wire::CHANNEL_FUNCTION,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension*) {
  // Connected once, on the default script world; every new window object of every page passes
  // through on_window_object_cleared.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
