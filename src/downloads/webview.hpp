// Downloads that the main window's web view starts by itself: each goes to
// the Downloads folder under a safe, unique name; a second download of an
// address still in flight is refused; the page hears how each one ended
// through the "tavu-download" event.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "framework/bridge/call.hpp"

namespace tavu {
class AppHandle;
}

namespace tavu::downloads {

inline constexpr const char* DOWNLOAD_EVENT = "tavu-download";

// One download event of the web view, as the backend hands it over.
struct WebviewDownloadEvent {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  // The download's address, serialised.
  std::string url;
  // requested: the destination the web view proposes; replaced by the chosen
  // path when the download is allowed.
  std::filesystem::path destination;
  // requested: the file name the web view suggests, when it hands over a name
  // rather than a path (WebKitGTK does); a name may hold "/", which a path
  // would take for a separator. Used instead of destination's file-name part.
  std::optional<std::string> suggested_name;
  // finished: the file's final path when the web view knows one, and the outcome.
  std::optional<std::filesystem::path> final_path;
  bool success = false;
};

// The payload of "tavu-download", keys in this order.
struct DownloadNotice {
  std::optional<std::string> path;
  std::string name;
  bool ok = false;
  Json to_json() const;
};

// Main thread. requested: true to go ahead (to event.destination as it now
// stands), false to refuse. finished: always true.
bool on_webview_download(AppHandle& app, WebviewDownloadEvent& event);

// What the backend attaches to the main window; keeps no state of its own.
bool download_handler_shim(AppHandle& app, WebviewDownloadEvent& event);

}  // namespace tavu::downloads
