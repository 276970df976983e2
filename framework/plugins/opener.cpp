// Opening addresses with the system's handlers, and showing files in the file
// manager. Starting a handler can wait on other processes, so both run on the
// blocking pool.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/args.hpp"
#include "framework/os/paths.hpp"
#include "framework/os/reveal.hpp"
#include "framework/plugins/builtin.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::plugins {

namespace {

runtime::Task<void> finish(bridge::CommandCall call, std::function<Result<void>()> work) {
  auto done = co_await call.app->runtime().blocking(std::move(work));
  if (!done) co_return call.responder.reject(bridge::Json(done.error()));
  if (!*done) co_return call.responder.reject(bridge::Json(done->error()));
  call.responder.resolve(nullptr);
}

Result<void> open_url(const std::string& url) {
  auto opened = os::open_with_default_handler(url);
  if (!opened) return fail("failed to open " + url + ": " + opened.error());
  return {};
}

// Absolute paths of existing items only; then shows them selected in the file
// manager, or opens the folder of the first one. Waits for neither.
Result<void> reveal_items(const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> items;
  for (const auto& p : paths) {
    std::filesystem::path item(p);
    if (!item.is_absolute()) return fail("path must be absolute: " + p);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return fail(os::os_error_text(errno));
    items.push_back(std::move(item));
  }
  return os::reveal_in_file_manager(items);
}

}  // namespace

void register_opener_commands(Router& r) {
  r.add("opener", "open_url", [](bridge::CommandCall call, acl::CommandScope scope) {
    auto url = bridge::arg_string(call, "url");
    if (!url) return call.responder.reject(bridge::Json(url.error()));
    if (!scope.allows(*url)) {
      return call.responder.reject(bridge::Json("not allowed to open url " + *url));
    }
    auto& rt = call.app->runtime();
    rt.spawn(finish(std::move(call), [u = *url] { return open_url(u); }));
  });
  r.add("opener", "reveal_item_in_folder", [](bridge::CommandCall call, acl::CommandScope) {
    auto paths = bridge::arg_string_list(call, "paths");
    if (!paths) return call.responder.reject(bridge::Json(paths.error()));
    auto& rt = call.app->runtime();
    rt.spawn(finish(std::move(call), [p = *paths] { return reveal_items(p); }));
  });
}

}  // namespace tavu::plugins
