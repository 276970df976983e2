/*
 * Dispatches plugin commands. route parses the call's name and decides under a shared lock whether
 * the command is known and granted. It copies the handler out, then runs the handler or rejects
 * the call after the lock is released. set_rights and add take the lock exclusively.
 */
#include "framework/plugins/router.hpp"

#include <mutex>

#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

Router::Router(std::shared_ptr<const acl::CommandRights> rights) : rights_(std::move(rights)) {}

void Router::set_rights(std::shared_ptr<const acl::CommandRights> rights) {
  std::unique_lock lk(mu_);
  rights_ = std::move(rights);
}

void Router::add(std::string area, std::string name, Handler handler) {
  std::unique_lock lk(mu_);
  handlers_[acl::CommandId{std::move(area), std::move(name)}] = std::move(handler);
}

bool Router::route(bridge::CommandCall& call) {
  auto id = acl::parse_plugin_command(call.name);
  // A name that is not a plugin command answers false and is left to other routers.
  if (!id) return false;

  Handler handler;
  // Denial is the default. It stays in place when no rights table is set.
  Result<acl::CommandScope> scope = fail(bridge::not_allowed_message(call.name));
  {
    std::shared_lock lk(mu_);
    // Without a table nothing is granted.
    bool known = handlers_.contains(*id) || (rights_ && rights_->grants.contains(*id)) ||
                 is_ungranted_known_command(*id);
    // An unknown command also answers false, so this router leaves it unanswered.
    if (!known) return false;
    if (rights_) scope = acl::evaluate(*rights_, *id, call.caller, call.name);
    if (scope) {
      if (auto h = handlers_.find(*id); h != handlers_.end()) handler = h->second;
    }
  }
  if (!scope) {
    call.responder.reject(bridge::Json(scope.error()));
    return true;
  }
  // A granted command with no handler is rejected as unsupported rather than left unanswered.
  if (!handler) {
    call.responder.reject(bridge::Json(not_supported_message(call.name)));
    return true;
  }
  handler(std::move(call), std::move(scope).value());
  return true;
}

void register_core_commands(Router& r, const AppInfo& info) {
  register_app_commands(r, info);
  register_event_commands(r);
  register_path_commands(r, info);
  register_resource_commands(r);
}

Handler fixed_answer(bridge::Json value) {
  return [value = std::move(value)](bridge::CommandCall call, acl::CommandScope) {
    call.responder.resolve(value);
  };
}

std::string not_supported_message(std::string_view full_name) {
  std::string m = "command ";
  m.append(full_name).append(" is not supported in this build");
  return m;
}

}  // namespace tavu::plugins
