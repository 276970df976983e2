// Restart of the program (exit is not granted and has no handler).
#include "framework/bridge/app_handle.hpp"
#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

void register_process_commands(Router& r) {
  r.add("process", "restart", [](bridge::CommandCall call, acl::CommandScope) {
    // Never answered: this process ends.
    call.app->restart();
  });
}

}  // namespace tavu::plugins
