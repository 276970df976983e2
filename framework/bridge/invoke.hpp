// The invoke handler: every call from a page comes through here. Framework and
// plugin commands ("plugin:<area>|<name>") go to the plugin router, which checks
// the command rights; the system's own commands are taken only from local pages
// and go to the dispatcher.
#pragma once

#include "framework/bridge/call.hpp"

namespace tavu::bridge {

using Dispatcher = bool (*)(CommandCall);

class PluginRouter {
 public:
  virtual ~PluginRouter() = default;
  // Takes the call (answering it or refusing it) and returns true, or returns
  // false when no plugin knows the name.
  virtual bool route(CommandCall& call) = 0;
};

// Installs the router for framework and plugin commands (none: they are not found).
void set_plugin_router(PluginRouter* router);

bool is_plugin_command(std::string_view name);

void handle_invoke(CommandCall call, Dispatcher dispatch);

}  // namespace tavu::bridge
