#include "framework/plugins/http_fetch/register.hpp"

#include "framework/plugins/router.hpp"

namespace tavu::plugins::http_fetch {

void register_http_fetch_plugin(std::shared_ptr<FetchPlugin> plugin) {
  if (plugin) FetchPlugin::set_instance(plugin);
  for (const char* name : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
    register_plugin_command("http", name, [name](CommandCall call, acl::CommandScope scope) {
      run_command(FetchPlugin::instance(), name, std::move(call),
                  [scope = std::move(scope)](std::string_view url) { return scope.allows(url); });
    });
  }
}

}  // namespace tavu::plugins::http_fetch
