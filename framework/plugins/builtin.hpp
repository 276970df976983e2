// Internal to the plugins: registration of each area and the small helpers the
// handlers share.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"
#include "framework/plugins/router.hpp"

namespace tavu::plugins {

void register_app_commands(Router& r, const AppInfo& info);
void register_event_commands(Router& r);
void register_path_commands(Router& r, const AppInfo& info);
void register_resource_commands(Router& r);

// Any JSON value under key (required), or nothing when the key is absent or null.
Result<Json> arg_json(const CommandCall& call, std::string_view key);
Result<Json> arg_opt_json(const CommandCall& call, std::string_view key);
// A non-negative integer.
Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);

// A handler answering with a fixed value, whatever the arguments.
Handler fixed_answer(Json value);

}  // namespace tavu::plugins
