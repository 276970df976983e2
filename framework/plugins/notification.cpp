// Desktop notifications through the freedesktop notification service. On this
// platform showing a notification needs no permission.
#include <libnotify/notify.h>

#include <functional>
#include <mutex>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/args.hpp"
#include "framework/plugins/builtin.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::plugins {

namespace {

// Every permission query answers this fixed value, and permission is never refused.
constexpr const char* GRANTED = "granted";

// libnotify keeps global state; every use goes through this lock.
std::mutex g_notify_mu;

struct Notice {
  std::string title;
  std::string body;
  std::string icon;
};

// Initializes libnotify on first use and sends one notification, all under the global lock. An
// empty body or icon is passed as null so that libnotify leaves it out. Here it is only called
// through the blocking pool.
Result<void> show(const Notice& n, const std::string& app_name) {
  std::lock_guard lk(g_notify_mu);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return fail("failed to show the notification: the notification service is not available");
  }
  NotifyNotification* nn =
      notify_notification_new(n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(),
                              n.icon.empty() ? nullptr : n.icon.c_str());
  GError* err = nullptr;
  bool ok = notify_notification_show(nn, &err);
  g_object_unref(nn);
  // The notification object is already released. The error's message is copied before the error is
  // freed.
  if (!ok) {
    std::string m = "failed to show the notification: ";
    m += err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail(m);
  }
  return {};
}

// The title must be a string. The body and icon may be absent or null, which gives an empty
// string. A value of any other type under these keys is an error.
Result<Notice> read_notice(const bridge::CommandCall& call) {
  auto options = bridge::arg_json(call, "options");
  if (!options) return std::move(options).take_error();
  auto text = [&](const char* key, bool required) -> Result<std::string> {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) {
      if (required) return fail(std::string("notification ") + key + " is missing");
      return std::string();
    }
    if (!it->is_string()) return fail(std::string("notification ") + key + " must be a string");
    return it->get<std::string>();
  };
  // Checked before the first lookup, since text() searches options as an object.
  if (!options->is_object()) return fail("notification options must be an object");
  Notice n;
  auto title = text("title", true);
  if (!title) return std::move(title).take_error();
  auto body = text("body", false);
  if (!body) return std::move(body).take_error();
  auto icon = text("icon", false);
  if (!icon) return std::move(icon).take_error();
  n.title = std::move(*title);
  n.body = std::move(*body);
  n.icon = std::move(*icon);
  return n;
}

// Runs show on the blocking pool and settles the call. A failure of the pool and a failure of show
// both reject, each with its own message. Success resolves with null.
runtime::Task<void> notify_task(bridge::CommandCall call, Notice n, std::string app_name) {
  // A named callable: GCC 12 mishandles a lambda temporary inside co_await.
  std::function<Result<void>()> work = [n = std::move(n), app_name = std::move(app_name)] {
    return show(n, app_name);
  };
  // done is the pool's outcome; *done is show's own Result.
  auto done = co_await call.app->runtime().blocking(std::move(work));
  if (!done) co_return call.responder.reject(bridge::Json(done.error()));
  if (!*done) co_return call.responder.reject(bridge::Json(done->error()));
  call.responder.resolve(nullptr);
}

}  // namespace

void register_notification_commands(Router& r, const AppInfo& info) {
  r.add("notification", "is_permission_granted", fixed_answer(true));
  r.add("notification", "request_permission", fixed_answer(GRANTED));
  r.add("notification", "permission_state", fixed_answer(GRANTED));
  r.add("notification", "check_permissions", fixed_answer(GRANTED));
  // The options are checked at once, so a bad call is rejected before any task starts.
  r.add("notification", "notify", [name = info.name](bridge::CommandCall call, acl::CommandScope) {
    auto n = read_notice(call);
    if (!n) return call.responder.reject(bridge::Json(n.error()));
    auto& rt = call.app->runtime();
    rt.spawn(notify_task(std::move(call), std::move(*n), name));
  });
}

}  // namespace tavu::plugins
