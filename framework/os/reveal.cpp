#include "framework/os/reveal.hpp"

#include <gio/gio.h>

#include <mutex>

#include "framework/os/paths.hpp"

namespace tavu::os {

namespace {

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";

std::string take_error(GError* err) {
  std::string msg = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

Result<std::string> file_uri(const std::filesystem::path& p) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
  if (!uri) return fail(take_error(err));
  std::string out(uri);
  g_free(uri);
  return out;
}

// Kept for the life of the process: letting it go could close it, which drops
// a call that is still waiting for the bus to start the file manager.
// GDBusConnection may be used from any thread.
GDBusConnection* session_bus() {
  static std::mutex mu;
  static GDBusConnection* bus = nullptr;
  std::lock_guard lk(mu);
  if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// A question to the bus daemon itself; false on any failure.
bool name_has_owner(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", FILE_MANAGER_NAME), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (!r) return false;
  gboolean yes = FALSE;
  g_variant_get(r, "(b)", &yes);
  g_variant_unref(r);
  return yes;
}

bool is_activatable(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                            nullptr, nullptr);
  if (!r) return false;
  bool found = false;
  GVariantIter* it = nullptr;
  const gchar* name = nullptr;
  g_variant_get(r, "(as)", &it);
  while (g_variant_iter_loop(it, "&s", &name))
    if (g_strcmp0(name, FILE_MANAGER_NAME) == 0) found = true;
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

// Sends ShowItems when a file manager is there (or the bus can start one);
// does not wait for its answer, which may take as long as the start.
bool ask_file_manager(const std::vector<std::string>& uris) {
  GDBusConnection* bus = session_bus();
  if (!bus) return false;
  if (!name_has_owner(bus) && !is_activatable(bus)) return false;
  std::vector<const char*> list;
  for (const auto& u : uris) list.push_back(u.c_str());
  list.push_back(nullptr);
  g_dbus_connection_call(bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems",
                         g_variant_new("(^ass)", list.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, nullptr, nullptr, nullptr);
  // Out of our process before we answer, so an exit right after loses nothing.
  return g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

Result<void> open_with_default_handler(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return fail(take_error(err));
  return {};
}

Result<void> reveal_in_file_manager(const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return fail("no path to reveal");
  std::vector<std::filesystem::path> absolute;
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    std::error_code ec;
    absolute.push_back(p.is_absolute() ? p : std::filesystem::absolute(p, ec));
    if (ec) return fail(os_error_text(ec.value()));
    auto uri = file_uri(absolute.back());
    if (!uri) return std::move(uri).take_error();
    uris.push_back(std::move(*uri));
  }
  if (ask_file_manager(uris)) return {};

  std::filesystem::path first = absolute.front();
  if (!first.has_filename()) first = first.parent_path();  // "a/b/" names "a/b"
  auto folder = file_uri(first.parent_path());
  if (!folder) return std::move(folder).take_error();
  return open_with_default_handler(*folder);
}

}  // namespace tavu::os
