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
#include "framework/plugins/resources.hpp"

namespace tavu::plugins {

// Runs on the main thread. A handler answers the call itself (at once, or later
// from a task it starts); it must not block.
using Handler = std::function<void(bridge::CommandCall call, acl::CommandScope scope)>;

class Router final : public bridge::PluginRouter {
 public:
  explicit Router(std::shared_ptr<const acl::CommandRights> rights = nullptr);

  void set_rights(std::shared_ptr<const acl::CommandRights> rights);
  // Adds or replaces the handler of one command.
  void add(std::string area, std::string name, Handler handler);

  bool route(bridge::CommandCall& call) override;

  // The ids that the router's commands hand out to the page.
  const std::shared_ptr<ResourceTable>& resources() const { return resources_; }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const acl::CommandRights> rights_;
  std::map<acl::CommandId, Handler> handlers_;
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
};

// What the plugins are told of the program they serve.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;    // names the application's folders
  std::string package_name;  // the installed package
};

// The framework's own commands: application, events, paths, resources.
void register_core_commands(Router& r, const AppInfo& info);

// The plugins that live in this module; each joins the router once, through
// the application's plugin registrations.
void register_opener_commands(Router& r);
void register_process_commands(Router& r);
void register_notification_commands(Router& r, const AppInfo& info);

// Whether the framework defines this command although no grant names it
// (closing a window, ending the program, ...).
bool is_ungranted_known_command(const acl::CommandId& id);

// The answer of a granted command that this build does not carry.
std::string not_supported_message(std::string_view full_name);

}  // namespace tavu::plugins
