#include "src/downloads/reveal.hpp"

#include <gio/gio.h>

#include <string>

namespace tavu::downloads {

namespace {

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";

std::string take_error(GError* err) {
  std::string msg = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

std::string file_uri(const std::filesystem::path& p) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
  if (!uri) {
    g_clear_error(&err);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// A call to the bus daemon itself; false on any failure.
bool bus_answers_true(GDBusConnection* bus, const char* method) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", FILE_MANAGER_NAME), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  if (!r) return false;
  gboolean yes = FALSE;
  g_variant_get(r, "(b)", &yes);
  g_variant_unref(r);
  return yes;
}

bool is_activatable(GDBusConnection* bus) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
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

// Sends ShowItems when a file manager is there (or can be started by the
// bus); does not wait for its answer.
bool ask_file_manager(const std::string& uri) {
  // Kept for the life of the process: closing it would drop a call that
  // waits for the bus to start the file manager. Main thread only.
  static GDBusConnection* bus = nullptr;
  if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool sent = false;
  if (bus_answers_true(bus, "NameHasOwner") || is_activatable(bus)) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME,
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Out of our process before we answer, so an exit right after loses nothing.
    sent = g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return sent;
}

}  // namespace

Result<void> show_in_file_manager(const std::filesystem::path& path) {
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
  std::string uri = file_uri(absolute);
  if (!uri.empty() && ask_file_manager(uri)) return {};

  std::string folder_uri = file_uri(absolute.parent_path());
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(folder_uri.c_str(), nullptr, &err))
    return fail(take_error(err));
  return {};
}

}  // namespace tavu::downloads
