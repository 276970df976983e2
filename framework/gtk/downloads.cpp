// Web-view downloads: WebKit's download signals become the events of the
// window's download handler. WebKit's own default never runs: it saves where
// the user-dirs file or the home folder says and, when the name is taken,
// deletes the existing file. So a download without a handler is cancelled,
// and so is one whose decision fails. WebKit is never allowed to overwrite:
// it then opens its temporary name following a link.
#include "framework/gtk/content_disposition.hpp"
#include "framework/gtk/gtk_internal.hpp"

namespace tavu::gtk {

namespace {

constexpr const char* STATE_KEY = "tavu-download-state";

struct DownloadState {
  app::DownloadHandler handler;
  std::shared_ptr<bridge::AppHandle> app;
  std::string url;
  // What the handler keeps for the download it let go ahead, until its end.
  std::shared_ptr<bridge::WebviewDownloadJob> job;
  bool requested = false;  // the handler has answered the request
  bool cancelled = false;  // the handler stopped it while it ran
  bool reported = false;   // its one finished report has gone out
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), STATE_KEY));
}

std::string address_of(WebKitDownload* download) {
  WebKitURIRequest* req = webkit_download_get_request(download);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  return uri ? uri : "";
}

// WebKit sends "finished" also after "failed": only the first report counts,
// and only for a download whose request the handler has answered.
void report(WebKitDownload* download, bool success) {
  DownloadState* st = state_of(download);
  if (!st || !st->requested || st->reported) return;
  st->reported = true;
  app::DownloadEvent e;
  e.kind = app::DownloadEvent::Kind::finished;
  e.url = st->url;
  e.success = success;
  e.job = std::move(st->job);
  if (success) {
    if (const char* dest = webkit_download_get_destination(download); dest && *dest) {
      e.final_path = std::filesystem::path(dest);
    }
  }
  (*st->handler)(*st->app, e);
}

// Each piece WebKit wrote: the handler may stop the download (the free-space
// floor); its unsuccessful report follows from WebKit.
void on_received_data(WebKitDownload* download, guint64 length) {
  DownloadState* st = state_of(download);
  if (!st || !st->job || st->cancelled || st->reported) return;
  app::DownloadEvent e;
  e.kind = app::DownloadEvent::Kind::received;
  e.url = st->url;
  e.job = st->job;
  e.received_bytes = length;
  if (!(*st->handler)(*st->app, e)) {
    st->cancelled = true;
    webkit_download_cancel(download);
  }
}

// The name the server gave, as sent: WebKit's suggestion keeps only what
// follows the last "/" of it ("Karar: 2023/15.pdf" would become "15.pdf"),
// and the handler makes its own safe name from the whole.
std::string proposed_name(WebKitDownload* download, const char* suggested) {
  WebKitURIResponse* res = webkit_download_get_response(download);
  SoupMessageHeaders* h = res ? webkit_uri_response_get_http_headers(res) : nullptr;
  const char* header = h ? soup_message_headers_get_one(h, "Content-Disposition") : nullptr;
  if (auto given = content_disposition_file_name(header)) return *given;
  return suggested ? suggested : "";
}

// A handler that throws has left its state as it was, so the cancelled
// download's report does not go to it.
void on_decide_destination(WebKitDownload* download, gchar* suggested) {
  DownloadState* st = state_of(download);
  app::DownloadEvent e;
  e.kind = app::DownloadEvent::Kind::requested;
  e.url = st->url;
  e.suggested_name = proposed_name(download, suggested);
  e.destination = std::filesystem::path(*e.suggested_name);
  bool allowed = (*st->handler)(*st->app, e);
  st->requested = true;
  if (allowed && e.destination.is_absolute()) {
    st->job = std::move(e.job);
    // A path, not a file address: WebKit waits forever on the latter.
    webkit_download_set_destination(download, e.destination.c_str());
  } else {
    // A refusal still gets its (unsuccessful) finished report.
    webkit_download_cancel(download);
  }
}

void on_failed(WebKitDownload* download, GError*, gpointer) { report(download, false); }

void on_finished(WebKitDownload* download, gpointer) { report(download, true); }

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebViewInfo* info = view ? webview_info(view) : nullptr;
  auto app = app_handle();
  if (!info || !info->download_handler || !app) {
    webkit_download_cancel(download);
    return;
  }
  auto* st =
      new DownloadState{info->download_handler, std::move(app), address_of(download), nullptr};
  g_object_set_data_full(G_OBJECT(download), STATE_KEY, st,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* s, gpointer) -> gboolean {
                     bool decided = false;
                     guarded("decide-destination", [&] {
                       on_decide_destination(d, s);
                       decided = true;
                     });
                     // Handled either way: WebKit's default must not run.
                     if (!decided) webkit_download_cancel(d);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(download, "received-data",
                   G_CALLBACK(+[](WebKitDownload* d, guint64 length, gpointer) {
                     guarded("download received-data", [&] { on_received_data(d, length); });
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* e, gpointer p) {
                     guarded("download failed", [&] { on_failed(d, e, p); });
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer p) {
                     guarded("download finished", [&] { on_finished(d, p); });
                   }),
                   nullptr);
}

}  // namespace

void connect_downloads(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession* s, WebKitDownload* d, gpointer p) {
                     bool connected = false;
                     guarded("download-started", [&] {
                       on_download_started(s, d, p);
                       connected = true;
                     });
                     if (!connected) webkit_download_cancel(d);
                   }),
                   nullptr);
}

}  // namespace tavu::gtk
