// Internals of the GTK backend shared between its files (web-view lookup,
// the network session, download handlers). Included by framework/gtk and its
// end-to-end test.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <exception>
#include <memory>
#include <string>

#include "framework/app/shell.hpp"

namespace tavu::gtk {

// What the backend knows of one of its web views (attached to the view).
struct WebViewInfo {
  std::string window_label;
  std::string webview_label;
  bool local_pages = false;               // serves the asset origin with the bridge
  app::DownloadHandler download_handler;  // none: its downloads are cancelled
};

// The info of a view made by this backend, or null.
WebViewInfo* webview_info(WebKitWebView* view);

// The application handle given to commands and handlers.
std::shared_ptr<bridge::AppHandle> app_handle();

// Writes what escaped a callback of ours to stderr (never throws).
void report_escaped(const char* where, const char* what) noexcept;

// Runs fn so that nothing it throws leaves a GTK or WebKit callback, where it
// would end the program; what escapes is reported, and the program goes on.
template <class F>
void guarded(const char* where, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    report_escaped(where, e.what());
  } catch (...) {
    report_escaped(where, "unknown exception");
  }
}

// Hands the session's web-view downloads to their windows' download handlers.
void connect_downloads(WebKitNetworkSession* session);

}  // namespace tavu::gtk
