// The main window's web-view downloads in progress: address to the path chosen
// for it and the count of refused second requests whose reports are still due.
// One table per process behind one lock; every chooser of a download name
// (savers and web-view downloads alike) holds that lock while it chooses, so
// no two of them can pick the same name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavu::downloads {

struct InFlightDownload {
  std::filesystem::path path;
  std::uint32_t pending = 0;
};

class InFlightDownloads {
 public:
  using Table = std::unordered_map<std::string, InFlightDownload>;
  using Lock = std::unique_lock<std::mutex>;

  // Takes the process-wide lock.
  static Lock lock();
  // The table, or null before the first web-view download needed it.
  static Table* table(const Lock& held);
  // The table, created empty on first use; it lives until the process ends.
  static Table& table_or_create(const Lock& held);
  // Address to the number of downloads refused outside the table (no Downloads
  // folder, no free name) whose unsuccessful reports are still due and must
  // stay silent; behind the same lock.
  using Unannounced = std::unordered_map<std::string, std::uint32_t>;
  static Unannounced& unannounced(const Lock& held);
  // The raw mutex, for code that checks it is not held (tests).
  static std::mutex& mutex();
};

// True when some download in flight was given `path` (compared component by
// component). The caller holds the lock.
bool is_claimed_by_download(const InFlightDownloads::Lock& held, const std::filesystem::path& path);

}  // namespace tavu::downloads
