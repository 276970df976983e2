// Path queries: the user's and the program's folders, and lexical path work.
#include "framework/os/paths.hpp"

#include <filesystem>
#include <functional>
#include <map>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/args.hpp"
#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

namespace fs = std::filesystem;

namespace {

// Appends leaf to a base folder and passes a failed lookup through unchanged. For example, data
// home "/h/.local/share" with id "org.x" gives "/h/.local/share/org.x".
Result<fs::path> under(Result<fs::path> base, std::string_view leaf) {
  if (!base) return base;
  return *base / leaf;
}

// Maps a base name from the page to a folder. app_local_data, app_config and app_cache join the
// user's standard folder with the identifier. app_data and download come from the app handle.
// app_log is "logs" under app_data. Any other name fails.
Result<fs::path> base_directory(bridge::AppHandle& app, std::string_view name,
                                const std::string& id) {
  if (name == "app_data") return app.app_data_dir();
  if (name == "app_local_data") return under(os::data_home(), id);
  if (name == "app_config") return under(os::config_home(), id);
  if (name == "app_cache") return under(os::cache_home(), id);
  if (name == "app_log") return under(app.app_data_dir(), "logs");
  if (name == "audio") return os::user_dir(os::UserDir::music);
  if (name == "cache") return os::cache_home();
  if (name == "config") return os::config_home();
  if (name == "data" || name == "local_data") return os::data_home();
  if (name == "desktop") return os::user_dir(os::UserDir::desktop);
  if (name == "document") return os::user_dir(os::UserDir::documents);
  if (name == "download") return app.download_dir();
  if (name == "home") return os::home_dir();
  if (name == "picture") return os::user_dir(os::UserDir::pictures);
  if (name == "public") return os::user_dir(os::UserDir::public_share);
  if (name == "template") return os::user_dir(os::UserDir::templates);
  if (name == "video") return os::user_dir(os::UserDir::videos);
  if (name == "runtime") return os::runtime_dir();
  if (name == "temp") return os::temp_dir();
  if (name == "executable" || name == "resource") {
    auto exe = os::executable_path();
    if (!exe) return exe;
    return exe->parent_path();
  }
  return fail("unknown base directory " + std::string(name));
}

// Lexically normal form; "" becomes ".".
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  return s.empty() ? "." : s;
}

using PathHandler = std::function<Result<bridge::Json>(bridge::CommandCall&)>;

// Wraps a Result-returning function as a router Handler. settle resolves with the Json or rejects
// with the error, so every path command answers at once and ignores its scope.
Handler path_command(PathHandler fn) {
  return [fn = std::move(fn)](bridge::CommandCall call, acl::CommandScope) {
    bridge::settle(call.responder, fn(call));
  };
}

}  // namespace

void register_path_commands(Router& r, const AppInfo& info) {
  // An absolute path is refused rather than replacing the base. A relative one is joined and
  // normalized, so "x/../y" gives the base followed by "/y".
  r.add("path", "resolve_directory",
        path_command([id = info.identifier](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto dir = bridge::arg_string(call, "directory");
          if (!dir) return std::move(dir).take_error();
          auto leaf = bridge::arg_opt_string(call, "path");
          if (!leaf) return std::move(leaf).take_error();
          auto base = base_directory(*call.app, *dir, id);
          if (!base) return std::move(base).take_error();
          fs::path p = *base;
          if (*leaf && !(*leaf)->empty()) {
            fs::path rel(**leaf);
            if (rel.is_absolute()) return fail("path must be relative to the base directory");
            p /= rel;
          }
          return bridge::Json(normal(p));
        }));
  // Starts from the process's current folder and appends each part. With current folder "/w", the
  // parts ["a", "/b", "c"] give "/b/c".
  r.add("path", "resolve", path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto parts = bridge::arg_string_list(call, "paths");
          if (!parts) return std::move(parts).take_error();
          std::error_code ec;
          fs::path p = fs::current_path(ec);
          if (ec) return fail(os::os_error_text(ec.value()));
          for (const auto& part : *parts) p /= part;  // an absolute part starts over
          std::string s = normal(p);
          // lexically_normal keeps a trailing separator, so "/w/a/" keeps its "/" until this line.
          // This line drops it, except for the root "/".
          if (s.size() > 1 && s.back() == '/') s.pop_back();
          return bridge::Json(s);
        }));
  r.add("path", "normalize", path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto p = bridge::arg_string(call, "path");
          if (!p) return std::move(p).take_error();
          return bridge::Json(normal(*p));
        }));
  // Starts from an empty path, so no parts give ".". The parts ["a", "/b", "c/"] give "a/b/c/",
  // since the trailing separator stays.
  r.add("path", "join", path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto parts = bridge::arg_string_list(call, "paths");
          if (!parts) return std::move(parts).take_error();
          fs::path p;
          for (const auto& part : *parts) {
            // Joining never starts over: "/b" below "a" is "a/b".
            fs::path rel(part);
            p /= rel.is_absolute() ? rel.relative_path() : rel;
          }
          return bridge::Json(normal(p));
        }));
  r.add("path", "directory_name",
        path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto p = bridge::arg_string(call, "path");
          if (!p) return std::move(p).take_error();
          fs::path path(*p);
          // A trailing separator leaves an empty filename. Stepping to the parent first makes
          // "a/b/" answer "a", just as "a/b" does. The root "/" has no relative path and is left
          // alone.
          if (path.has_filename() == false && path.has_relative_path()) {
            path = path.parent_path();  // "a/b/" names "a/b"
          }
          // Fails for a bare name such as "a", which has no parent, and for the root "/", whose
          // parent is itself.
          if (!path.has_parent_path() || path.parent_path() == path) {
            return fail("path has no parent directory");
          }
          return bridge::Json(path.parent_path().string());
        }));
  r.add("path", "extension_name",
        path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto p = bridge::arg_string(call, "path");
          if (!p) return std::move(p).take_error();
          // Only the last component counts. extension() keeps the dot, so "x/a.tar.gz" gives
          // ".gz", answered as "gz". ".bashrc" has no extension.
          std::string ext = fs::path(*p).filename().extension().string();
          if (ext.empty()) return fail("path has no extension");
          return bridge::Json(ext.substr(1));
        }));
  r.add("path", "base_name", path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto p = bridge::arg_string(call, "path");
          if (!p) return std::move(p).take_error();
          auto ext = bridge::arg_opt_string(call, "ext");
          if (!ext) return std::move(ext).take_error();
          fs::path path(*p);
          if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
          std::string name = path.filename().string();
          if (name.empty() || name == "." || name == "..") return fail("path has no base name");
          // The suffix is removed only when it is shorter than the name. So "a.txt" with ".txt"
          // gives "a", but ".txt" with ".txt" stays ".txt".
          if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
            name.resize(name.size() - (*ext)->size());
          }
          return bridge::Json(name);
        }));
  r.add("path", "is_absolute", path_command([](bridge::CommandCall& call) -> Result<bridge::Json> {
          auto p = bridge::arg_string(call, "path");
          if (!p) return std::move(p).take_error();
          return bridge::Json(fs::path(*p).is_absolute());
        }));
}

}  // namespace tavu::plugins
