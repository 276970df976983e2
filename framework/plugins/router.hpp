// Framework and plugin commands ("plugin:<area>|<name>"): every call is
// decided against the command rights first; a granted call then runs its
// handler with the scope the rights give it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "framework/acl/acl.hpp"
#include "framework/bridge/invoke.hpp"

namespace tavu::plugins {

// Runs on the main thread. A handler answers the call itself (at once, or later
// from a task it starts); it must not block.
using Handler = std::function<void(CommandCall call, acl::CommandScope scope)>;

class Router final : public PluginRouter {
 public:
  explicit Router(std::shared_ptr<const acl::CommandRights> rights = nullptr);

  void set_rights(std::shared_ptr<const acl::CommandRights> rights);
  // Adds or replaces the handler of one command.
  void add(std::string area, std::string name, Handler handler);

  bool route(CommandCall& call) override;

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const acl::CommandRights> rights_;
  std::map<acl::CommandId, Handler> handlers_;
};

// The process-wide router.
Router& router();

// Adds a command handler to the process-wide router (plugins that live in other
// modules register themselves this way, before the first page loads).
void register_plugin_command(std::string area, std::string name, Handler handler);

// The built-in commands: application, events, paths, resources, opener,
// process, notification, and the granted commands this build does not carry.
void register_builtin_commands(Router& r);

// Gives the process-wide router the rights and the built-in commands and makes
// it the bridge's plugin router.
void install_plugins(std::shared_ptr<const acl::CommandRights> rights);

// Whether the framework defines this command although no grant names it
// (closing a window, ending the program, ...).
bool is_ungranted_known_command(const acl::CommandId& id);

// The answer of a granted command that this build does not carry.
std::string not_supported_message(std::string_view full_name);

}  // namespace tavu::plugins
