#include "framework/bridge/invoke.hpp"

#include <atomic>

namespace tavu::bridge {

namespace {
std::atomic<PluginRouter*> g_router{nullptr};
}

void set_plugin_router(PluginRouter* router) { g_router.store(router); }

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

void handle_invoke(CommandCall call, Dispatcher dispatch) {
  if (is_plugin_command(call.name)) {
    PluginRouter* router = g_router.load();
    if (router && router->route(call)) return;
    call.responder.reject(Json(command_not_found_message(call.name)));
    return;
  }
  // The system's own commands are not under the rights table: local pages may
  // call them, every other page is refused before any command code runs.
  if (!call.caller.local) {
    call.responder.reject(Json(not_allowed_message(call.name)));
    return;
  }
  Responder responder = call.responder;
  std::string name = call.name;
  if (!dispatch(std::move(call))) responder.reject(Json(command_not_found_message(name)));
}

}  // namespace tavu::bridge
