// Puts the five fetch commands ("plugin:http|fetch", ...) into the process's
// plugin router; each runs with the scope the command rights give the call.
#pragma once

#include <memory>

#include "framework/plugins/http_fetch/http_fetch.hpp"

namespace tavu::plugins::http_fetch {

void register_http_fetch_plugin(std::shared_ptr<FetchPlugin> plugin = nullptr);

}  // namespace tavu::plugins::http_fetch
