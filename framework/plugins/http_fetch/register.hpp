// Puts the five fetch commands ("plugin:http|fetch", ...) into a plugin
// router; each runs with the scope the command rights give the call.
#pragma once

#include <memory>

#include "framework/plugins/http_fetch/http_fetch.hpp"
#include "framework/plugins/router.hpp"

namespace tavu::plugins::http_fetch {

void register_http_fetch_plugin(Router& router, std::shared_ptr<FetchPlugin> plugin);

}  // namespace tavu::plugins::http_fetch
