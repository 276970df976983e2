// Puts the updater's commands ("plugin:updater|check", download, install,
// download_and_install) into a plugin router.
#pragma once

#include <memory>

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"
#include "framework/plugins/router.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::plugins::updater {

// `settings`: the configuration's "updater" value; the updater runs on `rt`
// and replaces this program. Pending updates are resources of the router's
// table.
Result<std::shared_ptr<Updater>> register_updater_plugin(plugins::Router& router,
                                                         const bridge::Json& settings,
                                                         runtime::Runtime& rt,
                                                         const plugins::AppInfo& app);

// Same, with a given updater (tests), made with the router's resources.
void register_updater_commands(plugins::Router& router, std::shared_ptr<Updater> updater);

}  // namespace tavu::plugins::updater
