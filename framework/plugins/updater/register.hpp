// Puts the updater's commands ("plugin:updater|check", download, install,
// download_and_install) into the process's plugin router.
#pragma once

#include <memory>

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"
#include "framework/plugins/updater/updater.hpp"

namespace tavu::updater {

// `settings`: the configuration's "updater" value. Pending updates are
// resources of the process's table.
Result<std::shared_ptr<Updater>> register_updater_plugin(const Json& settings);

// Same, with a given updater (tests).
void register_updater_commands(std::shared_ptr<Updater> updater);

}  // namespace tavu::updater
