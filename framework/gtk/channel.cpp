// The fast channel: the web-process extension sends a local page's call as a
// user message, raw bytes in a memfd beside it; the answer is the message's
// reply. The sender is checked here again, as for the bridge scheme.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/bridge/transport.hpp"
#include "framework/bridge/wire.hpp"
#include "framework/gtk/answer_sink.hpp"
#include "framework/gtk/backend.hpp"
#include "framework/os/memory.hpp"
#include "framework/os/paths.hpp"
#include "framework/text/json_text.hpp"

namespace tavu::gtk {

namespace {

// The raw flag FALSE and size 0 tell the receiver that no descriptor comes with this answer.
void reply_json(WebKitUserMessage* msg, bool ok, const std::string& text) {
  GVariant* params = g_variant_new(bridge::wire::ANSWER_TYPE, ok, text.c_str(), FALSE, guint64{0});
  webkit_user_message_send_reply(msg,
                                 webkit_user_message_new(bridge::wire::CHANNEL_ANSWER, params));
}

// A raw answer goes out as a memfd beside the reply. If the memfd cannot be made, the page still
// gets a settled, failed JSON answer carrying the errno text.
void reply(WebKitUserMessage* msg, bridge::WireAnswer a) {
  if (!a.raw) {
    reply_json(msg, a.ok, a.json);
    return;
  }
  int fd = os::bytes_to_memfd(bridge::wire::ANSWER_MEMFD, a.bytes.data(), a.bytes.size());
  if (fd < 0) {
    reply_json(msg, false,
               text::json_text(bridge::Json("the answer's bytes could not be passed on: " +
                                            os::os_error_text(errno))));
    return;
  }
  // The new list takes ownership of fd, so fd is not closed here.
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
  // Empty text and raw TRUE; the size tells the receiver how many bytes of the memfd to read.
  GVariant* params =
      g_variant_new(bridge::wire::ANSWER_TYPE, TRUE, "", TRUE, guint64(a.bytes.size()));
  webkit_user_message_send_reply(
      msg, webkit_user_message_new_with_fd_list(bridge::wire::CHANNEL_ANSWER, params, fds));
  // Drops only this function's reference to the list.
  g_object_unref(fds);
}

using ChannelSink = MainThreadSink<WebKitUserMessage, reply>;

// Checks with fstat that the memfd holds at least `size` bytes before allocating; a longer file is
// fine, and only its first `size` bytes are read. pread at explicit offsets ignores the
// descriptor's file position. A short read resumes: for a size of 10, a first pread of 6 is
// followed by one of 4 at offset 6. Running out early (0) or an error fails the call.
Result<Bytes> read_fd(int fd, guint64 size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(os::os_error_text(errno));
  if (static_cast<guint64>(st.st_size) < size) return fail("the call's bytes are incomplete");
  Bytes out;
  out.reserve(size);
  // The huge-page hint comes after reserve, so it covers the buffer before resize first touches
  // it.
  os::advise_huge_pages(out.data(), size);
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return fail("the call's bytes could not be read: " + os::os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return out;
}

// The cheap checks come before any bytes are read: name length first, then the caller. For a raw
// call, `text` holds the headers as JSON; otherwise `text` is the body itself.
void serve(WebKitWebView* view, WebKitUserMessage* msg, const CallTarget& target,
           const bridge::Responder& responder) {
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(bridge::wire::CALL_TYPE))) {
    responder.reject(bridge::Json("malformed call"));
    return;
  }
  const char *name, *text;
  gboolean raw;
  guint64 size;
  g_variant_get(params, bridge::wire::CALL_READ, &name, &text, &raw, &size);

  // The same checks as the bridge scheme, before the call's bytes are read:
  // one of our views with a page of ours (only those get the extension's
  // function, but the sender is checked again), and a name of sane length.
  if (std::strlen(name) > bridge::MAX_WIRE_NAME_BYTES) {
    bridge::refuse_long_name(responder);
    return;
  }
  std::optional<bridge::Caller> caller = caller_of(view);
  if (!bridge::admits(caller)) {
    bridge::refuse_wire_call(name, responder);
    return;
  }

  bridge::WireCall call;
  call.name = name;
  call.raw = raw;
  if (raw) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(msg);
    // Exactly one descriptor is accepted. g_unix_fd_list_get returns a duplicate, so closing it
    // below leaves the list's own copy alone.
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd < 0) {
      responder.reject(bridge::Json("the call's bytes are missing"));
      return;
    }
    auto bytes = read_fd(fd, size);
    // Closed before the result is checked, so a failed read does not keep the descriptor open.
    close(fd);
    if (!bytes) {
      responder.reject(bridge::Json(bytes.error()));
      return;
    }
    call.body = std::move(bytes).value();
    call.headers = bridge::headers_from_json(text);
  } else {
    call.body = text;
  }
  bridge::handle_wire_call(std::move(call), caller, target.app, responder, target.dispatch);
}

// Other message names return FALSE, leaving them to other handlers; a channel call is always
// claimed with TRUE.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* msg, gpointer data) {
  const char* message = webkit_user_message_get_name(msg);
  if (!message || std::strcmp(message, bridge::wire::CHANNEL_CALL) != 0) return FALSE;
  bridge::Responder responder;
  // The responder lives outside the lambda and is passed to call_boundary, which sees the sink the
  // lambda puts into it.
  call_boundary("channel call", responder, [&] {
    responder = bridge::Responder(std::make_shared<ChannelSink>(msg));
    serve(view, msg, *static_cast<const CallTarget*>(data), responder);
  });
  return TRUE;
}

}  // namespace

// The target is signal data with no destroy notify, so it must outlive the view.
void connect_channel(WebKitWebView* view, const CallTarget* target) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message),
                   const_cast<CallTarget*>(target));
}

}  // namespace tavu::gtk
