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

// Main thread. requested: true to go ahead (to event.destination, inside the
// download's private folder, with event.job set), false to refuse. received:
// false to stop a download that would leave less than the free-space floor.
// finished: always true; a finished file moves to the name claimed for it
// (or, when that was taken meanwhile, the next free one), which the notice
// carries.
bool on_webview_download(bridge::AppHandle& app, WebviewDownloadEvent& event);

// What the backend attaches to the main window; keeps no state of its own.
bool download_handler_shim(bridge::AppHandle& app, WebviewDownloadEvent& event);

// Downloads of windows with outside pages (the source viewer): written in a
// private folder of their own like the main window's, and moved to the
// sanitized, unique name in the Downloads folder when finished; the same
// free-space floor. No notice, no in-flight entry; refused when the Downloads
// folder is unavailable or no private folder can be made in it. Main thread.
bool on_outside_download(bridge::AppHandle& app, WebviewDownloadEvent& event);

}  // namespace tavu::downloads
