// Internal to the plugins: registration of each area and the small helpers the
// handlers share.
#pragma once

#include "framework/plugins/router.hpp"

namespace tavu::plugins {

void register_app_commands(Router& r, const AppInfo& info);
void register_event_commands(Router& r);
void register_path_commands(Router& r, const AppInfo& info);
void register_resource_commands(Router& r);

// A handler answering with a fixed value, whatever the arguments.
Handler fixed_answer(bridge::Json value);

}  // namespace tavu::plugins
