#include "src/downloads/webview.hpp"

#include <unistd.h>

#include "framework/bridge/app_handle.hpp"
#include "framework/text/utf8.hpp"
#include "src/downloads/files.hpp"
#include "src/downloads/in_flight.hpp"
#include "src/downloads/naming.hpp"

namespace tavu::downloads {

namespace {

std::string file_name_text(const std::filesystem::path& p) {
  return text::lossy_utf8(p.filename().native());
}

// A failed emission is ignored: the download itself is decided already.
void emit_notice(bridge::AppHandle& app, const DownloadNotice& notice) noexcept {
  try {
    app.emit(DOWNLOAD_EVENT, notice.to_json());
  } catch (...) {
  }
}

std::string requested_name(const bridge::WebviewDownloadEvent& event) {
  return sanitize_file_name(event.suggested_name ? *event.suggested_name
                                                 : file_name_text(event.destination));
}

// Either decides and leaves the table as the decision needs it, or throws
// with the table as it was: a request that failed gets no finished report.
bool on_requested(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  const std::string name = requested_name(event);
  auto dir = downloads_dir(app);
  if (!dir) {
    // Refused without a notice; the web view still reports the cancelled
    // download, and that report must stay silent too.
    auto lock = InFlightDownloads::lock();
    ++InFlightDownloads::unannounced(lock)[event.url];
    return false;
  }

  auto lock = InFlightDownloads::lock();
  InFlightDownloads::Table* table = InFlightDownloads::table(lock);
  if (table) {
    auto it = table->find(event.url);
    if (it != table->end()) {
      // Same address still downloading: its report is still due, so count
      // this refusal to pair it with the refused download's own report.
      DownloadNotice refused{std::nullopt, name, false};
      ++it->second.pending;
      lock.unlock();
      emit_notice(app, refused);
      return false;
    }
  }
  std::optional<std::filesystem::path> path = choose_unique_path(lock, *dir, name);
  if (!path) {
    // Every numbered form of the name is taken: refused with a notice, and
    // the refused download's own report stays silent.
    DownloadNotice refused{std::nullopt, name, false};
    ++InFlightDownloads::unannounced(lock)[event.url];
    lock.unlock();
    emit_notice(app, refused);
    return false;
  }
  if (testing::before_create) testing::before_create(*path);
  // The web view creates the file; until then the entry claims its name.
  InFlightDownloads::table_or_create(lock).try_emplace(event.url, InFlightDownload{*path, 0});
  lock.unlock();
  event.destination = std::move(*path);
  return true;
}

bool on_finished(bridge::AppHandle& app, const bridge::WebviewDownloadEvent& event) {
  std::optional<std::filesystem::path> chosen;
  {
    auto lock = InFlightDownloads::lock();
    if (!event.success) {
      // The report of a download refused for want of a Downloads folder.
      auto& silent = InFlightDownloads::unannounced(lock);
      if (auto it = silent.find(event.url); it != silent.end()) {
        if (--it->second == 0) silent.erase(it);
        return true;
      }
    }
    InFlightDownloads::Table& table = InFlightDownloads::table_or_create(lock);
    auto it = table.find(event.url);
    if (it != table.end()) {
      if (it->second.pending > 0 && !event.success) {
        // The report of a refused second request.
        --it->second.pending;
        return true;
      }
      chosen = std::move(it->second.path);
      table.erase(it);
    }
  }
  std::optional<std::filesystem::path> notice_path = event.final_path ? event.final_path : chosen;
  DownloadNotice notice;
  if (notice_path) {
    notice.path = text::lossy_utf8(notice_path->native());
    notice.name = file_name_text(*notice_path);
  }
  notice.ok = event.success;
  emit_notice(app, notice);
  return true;
}

}  // namespace

bridge::Json DownloadNotice::to_json() const {
  bridge::Json j = bridge::Json::object();
  j["path"] = path ? bridge::Json(*path) : bridge::Json(nullptr);
  j["name"] = name;
  j["ok"] = ok;
  return j;
}

bool on_webview_download(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  if (event.kind == bridge::WebviewDownloadEvent::Kind::requested) return on_requested(app, event);
  return on_finished(app, event);
}

bool download_handler_shim(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  return on_webview_download(app, event);
}

bool on_outside_download(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  if (event.kind == bridge::WebviewDownloadEvent::Kind::finished) return true;
  auto dir = downloads_dir(app);
  if (!dir) return false;
  auto created = create_unique_file(*dir, requested_name(event));
  if (!created) return false;
  ::close(created->fd);
  event.destination = std::move(created->path);
  event.destination_created = true;
  return true;
}

}  // namespace tavu::downloads
