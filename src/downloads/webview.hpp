// Downloads that the main window's web view starts by itself: each goes to
// the Downloads folder under a safe, unique name; a second download of an
// address still in flight is refused; the page hears how each one ended
// through the "tavu-download" event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/bridge/call.hpp"
#include "framework/bridge/download_event.hpp"

namespace tavu::bridge {
class AppHandle;
}

namespace tavu::downloads {

inline constexpr const char* DOWNLOAD_EVENT = "tavu-download";

// One download event of the web view, as the backend hands it over.
using tavu::bridge::WebviewDownloadEvent;

// The payload of "tavu-download", keys in this order.
struct DownloadNotice {
  std::optional<std::string> path;
  std::string name;
  bool ok = false;
  bridge::Json to_json() const;
};

// Main thread. requested: true to go ahead (to event.destination as it now
// stands), false to refuse. finished: always true.
bool on_webview_download(bridge::AppHandle& app, WebviewDownloadEvent& event);

// What the backend attaches to the main window; keeps no state of its own.
bool download_handler_shim(bridge::AppHandle& app, WebviewDownloadEvent& event);

// Downloads of windows with outside pages (the source viewer): the Downloads
// folder and a new file under the sanitized, unique name, created here like
// every other save so that the web view only ever writes into a file of ours.
// No notice, no in-flight entry; refused when the folder is unavailable or
// the file cannot be created. Main thread.
bool on_outside_download(bridge::AppHandle& app, WebviewDownloadEvent& event);

}  // namespace tavu::downloads
