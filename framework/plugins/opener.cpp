// Opening addresses with the system's handlers, and showing files in the file
// manager. Both wait on other processes, so they run on the blocking pool.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/os/paths.hpp"
#include "framework/plugins/builtin.hpp"
#include "framework/plugins/opener.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::plugins {

namespace {

std::string take_error(GError* err) {
  std::string m = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return m;
}

Task<void> finish(CommandCall call, std::function<Result<void>()> work) {
  auto done = co_await call.app->runtime().blocking(std::move(work));
  if (!done) co_return call.responder.reject(Json(done.error()));
  if (!*done) co_return call.responder.reject(Json(done->error()));
  call.responder.resolve(nullptr);
}

}  // namespace

Result<void> launch_default_for_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    return fail("failed to open " + uri + ": " + take_error(err));
  }
  return {};
}

Result<void> reveal_in_file_manager(const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("no path to reveal");
  std::vector<std::string> uris;
  for (const auto& p : paths) {
    if (!g_path_is_absolute(p.c_str())) return fail("path must be absolute: " + p);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return fail(os::os_error_text(errno));
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
    if (!uri) return fail(take_error(err));
    uris.emplace_back(uri);
    g_free(uri);
  }

  // The file manager selects the items; without one, the folder of the first
  // item opens with its default handler.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    std::vector<const char*> list;
    for (const auto& u : uris) list.push_back(u.c_str());
    list.push_back(nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", list.data(), ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  if (err) g_error_free(err);

  GFile* file = g_file_new_for_path(paths.front().c_str());
  GFile* parent = g_file_get_parent(file);
  g_object_unref(file);
  if (!parent) return fail("path has no parent folder: " + paths.front());
  gchar* folder = g_file_get_uri(parent);
  g_object_unref(parent);
  std::string folder_uri = folder;
  g_free(folder);
  return launch_default_for_uri(folder_uri);
}

void register_opener_commands(Router& r) {
  r.add("opener", "open_url", [](CommandCall call, acl::CommandScope scope) {
    auto url = arg_string(call, "url");
    if (!url) return call.responder.reject(Json(url.error()));
    if (!scope.allows(*url)) {
      return call.responder.reject(Json("not allowed to open url " + *url));
    }
    auto& rt = call.app->runtime();
    rt.spawn(finish(std::move(call), [u = *url] { return launch_default_for_uri(u); }));
  });
  r.add("opener", "reveal_item_in_folder", [](CommandCall call, acl::CommandScope) {
    auto paths = arg_string_list(call, "paths");
    if (!paths) return call.responder.reject(Json(paths.error()));
    auto& rt = call.app->runtime();
    rt.spawn(finish(std::move(call), [p = *paths] { return reveal_in_file_manager(p); }));
  });
}

}  // namespace tavu::plugins
