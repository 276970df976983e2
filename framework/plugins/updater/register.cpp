/*
 * Adds the updater's four commands to the router. Each handler starts a coroutine on the
 * application's runtime and settles the call's responder with the Updater method's Result, so the
 * handler itself returns at once. "check" takes no arguments. The other three first read a
 * resource id and then call the Updater member through a pointer-to-member, sharing one handler
 * factory. The shared_ptr held by each task keeps the updater alive until the task finishes.
 */
#include "framework/plugins/updater/register.hpp"

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/args.hpp"
#include "framework/plugins/updater/http_transport.hpp"

namespace tavu::plugins::updater {

namespace {

using Body = runtime::Task<Result<bridge::Json>> (Updater::*)(std::uint32_t,
                                                              std::shared_ptr<bridge::AppHandle>);

// body is a pointer to an Updater member; the returned handler works for any member matching the
// Body signature.
plugins::Handler with_rid(std::shared_ptr<Updater> up, Body body) {
  return [up, body](bridge::CommandCall call, acl::CommandScope) {
    auto rid = bridge::arg_rid(call);
    // A missing or malformed resource id is rejected synchronously, and no task is spawned.
    if (!rid) return call.responder.reject(bridge::Json(rid.error()));
    // The coroutine lambda captures nothing and receives everything as parameters. Parameters are
    // copied into the coroutine frame, whereas captures would live in the temporary lambda object,
    // which is gone once spawn returns.
    call.app->runtime().spawn([](std::shared_ptr<Updater> up, Body body, std::uint32_t rid,
                                 bridge::CommandCall call) -> runtime::Task<void> {
      // Calls the chosen member, for example Updater::download, through its pointer.
      bridge::settle(call.responder, co_await ((*up).*body)(rid, call.app));
    }(up, body, *rid, std::move(call)));
  };
}

}  // namespace

void register_updater_commands(plugins::Router& router, std::shared_ptr<Updater> updater) {
  // check has no resource id, so it uses its own handler instead of with_rid.
  router.add("updater", "check", [updater](bridge::CommandCall call, acl::CommandScope) {
    call.app->runtime().spawn(
        [](std::shared_ptr<Updater> up, bridge::CommandCall call) -> runtime::Task<void> {
          bridge::settle(call.responder, co_await up->check());
        }(updater, std::move(call)));
  });
  router.add("updater", "download", with_rid(updater, &Updater::download));
  router.add("updater", "install", with_rid(updater, &Updater::install));
  router.add("updater", "download_and_install", with_rid(updater, &Updater::download_and_install));
}

// The settings are parsed first, so a bad configuration returns an error before any command is
// added to the router.
Result<std::shared_ptr<Updater>> register_updater_plugin(plugins::Router& router,
                                                         const bridge::Json& settings,
                                                         runtime::Runtime& rt,
                                                         const plugins::AppInfo& app) {
  auto s = UpdaterSettings::from_json(settings);
  if (!s) return std::move(s).take_error();
  http::ClientOptions options;
  // Sent as "name/version" with every manifest and package request.
  options.user_agent = app.package_name + "/" + app.version;
  auto transport = std::make_shared<HttpUpdateTransport>(rt, std::move(options));
  auto up =
      std::make_shared<Updater>(std::move(s).value(), app.version, std::move(transport),
                                InstallTarget::this_program(app.package_name), router.resources());
  register_updater_commands(router, up);
  return up;
}

}  // namespace tavu::plugins::updater
