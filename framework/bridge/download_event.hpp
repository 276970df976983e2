// A download that a web view makes by itself, as the backend hands it to the
// window's download handler (main thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavu::bridge {

// What a handler keeps for one download it let go ahead. The backend holds it
// until that download's end and hands it back with every later event of the
// download; releasing it lets the handler tidy up after a download that never
// reported.
class WebviewDownloadJob {
 public:
  virtual ~WebviewDownloadJob() = default;
};

struct WebviewDownloadEvent {
  // received: the web view wrote another piece of the file; the handler
  // answers false to cancel the download (its finished report follows).
  enum class Kind { requested, received, finished };
  Kind kind = Kind::requested;
  // The download's address, serialised.
  std::string url;
  // requested: the destination the web view proposes; the handler replaces it
  // with the path it chooses when it lets the download go ahead.
  std::filesystem::path destination;
  // requested: the file name the web view suggests, when it hands over a name
  // rather than a path (WebKitGTK does); a name may hold "/", which a path
  // would take for a separator. Used instead of destination's file-name part.
  std::optional<std::string> suggested_name;
  // requested: set by a handler that lets the download go ahead; received,
  // finished: what it set then (none for a download it refused).
  std::shared_ptr<WebviewDownloadJob> job;
  // received: the size of the piece just written.
  std::uint64_t received_bytes = 0;
  // finished: the file's final path when the web view knows one, and the outcome.
  std::optional<std::filesystem::path> final_path;
  bool success = false;
};

}  // namespace tavu::bridge
