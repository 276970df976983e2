#include "src/downloads/in_flight.hpp"

#include <cassert>

namespace tavu::downloads {

namespace {
// Constant-initialised, so the lock exists before any code runs. The table is
// never destroyed: workers may still hold the lock while the process exits.
constinit std::mutex g_mutex;
constinit InFlightDownloads::Table* g_table = nullptr;
constinit InFlightDownloads::Unannounced* g_unannounced = nullptr;
}  // namespace

InFlightDownloads::Lock InFlightDownloads::lock() { return Lock(g_mutex); }

std::mutex& InFlightDownloads::mutex() { return g_mutex; }

InFlightDownloads::Table* InFlightDownloads::table(const Lock& held) {
  assert(held.owns_lock() && held.mutex() == &g_mutex);
  return g_table;
}

InFlightDownloads::Table& InFlightDownloads::table_or_create(const Lock& held) {
  assert(held.owns_lock() && held.mutex() == &g_mutex);
  if (!g_table) g_table = new Table();
  return *g_table;
}

InFlightDownloads::Unannounced& InFlightDownloads::unannounced(const Lock& held) {
  assert(held.owns_lock() && held.mutex() == &g_mutex);
  if (!g_unannounced) g_unannounced = new Unannounced();
  return *g_unannounced;
}

bool is_claimed_by_download(const InFlightDownloads::Lock& held,
                            const std::filesystem::path& path) {
  const InFlightDownloads::Table* t = InFlightDownloads::table(held);
  if (!t) return false;
  for (const auto& [address, entry] : *t) {
    // path equality compares element by element, so "a//b" equals "a/b".
    if (entry.path == path) return true;
  }
  return false;
}

}  // namespace tavu::downloads
