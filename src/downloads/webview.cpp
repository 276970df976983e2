#include "src/downloads/webview.hpp"

#include "framework/bridge/app_handle.hpp"
#include "framework/text/utf8.hpp"
#include "src/downloads/files.hpp"
#include "src/downloads/in_flight.hpp"
#include "src/downloads/naming.hpp"
#include "src/downloads/private_folder.hpp"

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

PrivateDownload* private_download(const bridge::WebviewDownloadEvent& event) {
  return dynamic_cast<PrivateDownload*>(event.job.get());
}

// Makes the download's private folder in the Downloads folder: nothing when
// either is unavailable.
std::shared_ptr<PrivateDownload> private_folder(bridge::AppHandle& app, const std::string& name) {
  auto dir = downloads_dir(app);
  if (!dir) return nullptr;
  auto job = PrivateDownload::create(*dir, name);
  if (!job) return nullptr;
  return std::move(job).value();
}

// Keeps the free-space floor: false cancels the download.
bool on_received(const bridge::WebviewDownloadEvent& event) {
  PrivateDownload* job = private_download(event);
  return !job || job->keeps_free_space(event.received_bytes);
}

// Either decides and leaves the table as the decision needs it, or throws
// with the table as it was: a request that failed gets no finished report.
bool on_requested(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  const std::string name = requested_name(event);
  // The folder is made before the lock is taken; a refused download's goes
  // again with it.
  std::shared_ptr<PrivateDownload> job = private_folder(app, name);
  if (!job) {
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
  std::optional<std::filesystem::path> path = choose_unique_path(lock, job->downloads(), name);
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
  // The finished file moves to this name; until then the entry claims it.
  InFlightDownloads::table_or_create(lock).try_emplace(event.url, InFlightDownload{*path, 0});
  lock.unlock();
  event.destination = job->destination(path->filename().native());
  event.job = std::move(job);
  return true;
}

bool on_finished(bridge::AppHandle& app, const bridge::WebviewDownloadEvent& event) {
  PrivateDownload* job = private_download(event);
  bool success = event.success;
  std::optional<std::filesystem::path> moved;
  std::optional<std::filesystem::path> chosen;
  {
    auto lock = InFlightDownloads::lock();
    InFlightDownloads::Table& table = InFlightDownloads::table_or_create(lock);
    auto it = table.find(event.url);
    if (success && job) {
      // Out of the private folder, under the name this download claimed when
      // that is still free; a file that cannot be moved counts as failed.
      auto to = job->move_into_downloads(
          lock, it != table.end() ? std::optional(it->second.path) : std::nullopt);
      if (to) {
        moved = std::move(*to);
      } else {
        success = false;
      }
    }
    bool silent = false;
    if (!success && !job) {
      // The report of a download refused for want of a Downloads folder.
      auto& unannounced = InFlightDownloads::unannounced(lock);
      if (auto u = unannounced.find(event.url); u != unannounced.end()) {
        if (--u->second == 0) unannounced.erase(u);
        silent = true;
      }
    }
    if (!silent && it != table.end()) {
      if (it->second.pending > 0 && !success) {
        // Taken for the report of a refused second request.
        --it->second.pending;
        silent = true;
      } else {
        chosen = std::move(it->second.path);
        table.erase(it);
      }
    }
    if (silent) {
      lock.unlock();
      if (job) job->remove();
      return true;
    }
  }
  // Nothing of the download is left in its private folder before the page
  // hears of it.
  if (job) job->remove();
  std::optional<std::filesystem::path> notice_path =
      moved ? moved : (job ? std::nullopt : event.final_path);
  if (!notice_path) notice_path = chosen;
  DownloadNotice notice;
  if (notice_path) {
    notice.path = text::lossy_utf8(notice_path->native());
    notice.name = file_name_text(*notice_path);
  }
  notice.ok = success;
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
  switch (event.kind) {
    case bridge::WebviewDownloadEvent::Kind::requested:
      return on_requested(app, event);
    case bridge::WebviewDownloadEvent::Kind::received:
      return on_received(event);
    case bridge::WebviewDownloadEvent::Kind::finished:
      return on_finished(app, event);
  }
  return false;
}

bool download_handler_shim(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  return on_webview_download(app, event);
}

bool on_outside_download(bridge::AppHandle& app, bridge::WebviewDownloadEvent& event) {
  switch (event.kind) {
    case bridge::WebviewDownloadEvent::Kind::requested: {
      const std::string name = requested_name(event);
      std::shared_ptr<PrivateDownload> job = private_folder(app, name);
      if (!job) return false;
      event.destination = job->destination(name);
      event.job = std::move(job);
      return true;
    }
    case bridge::WebviewDownloadEvent::Kind::received:
      return on_received(event);
    case bridge::WebviewDownloadEvent::Kind::finished:
      if (PrivateDownload* job = private_download(event)) {
        if (event.success) {
          // The name is chosen now, under the lock, like every other save's.
          auto lock = InFlightDownloads::lock();
          (void)job->move_into_downloads(lock, std::nullopt);
        }
        job->remove();
      }
      return true;
  }
  return false;
}

}  // namespace tavu::downloads
