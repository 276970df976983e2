/*
 * Binds each of the five fetch command names to a router handler that turns the call's command
 * scope into an address check and passes the call to run_command on the one shared plugin.
 */
#include "framework/plugins/http_fetch/register.hpp"

namespace tavu::plugins::http_fetch {

void register_http_fetch_plugin(Router& router, std::shared_ptr<FetchPlugin> plugin) {
  for (const char* name :
       {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
    router.add("http", name, [plugin, name](bridge::CommandCall call, acl::CommandScope scope) {
      run_command(*plugin, name, std::move(call),
                  [scope = std::move(scope)](std::string_view url) { return scope.allows(url); });
    });
  }
}

}  // namespace tavu::plugins::http_fetch
