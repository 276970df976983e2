// The one place where plugins join the application: the framework's own
// commands first, then each registered plugin in its order.
#include <cstdio>

#include "framework/app/shell.hpp"

namespace tavu::app {

plugins::AppInfo app_info(const ApplicationContext& context) {
  return plugins::AppInfo{context.config.product_name, context.config.version,
                          context.config.identifier, context.package.package_name};
}

void install_plugins(plugins::Router& router, const ApplicationContext& context,
                     const std::vector<PluginRegistration>& plugins, runtime::Runtime& runtime) {
  router.set_rights(context.rights);
  const plugins::AppInfo info = app_info(context);
  plugins::register_core_commands(router, info);
  PluginHost host{router, context, info, runtime};
  for (const auto& p : plugins) {
    if (!p.install) continue;
    if (auto r = p.install(host); !r) {
      std::fprintf(stderr, "%s unavailable: %s\n", p.name.c_str(), r.error().c_str());
    }
  }
}

}  // namespace tavu::app
