// Bodies of the asynchronous agent and connection commands. Each answers at
// once; none starts a process, touches a file or keeps state.
#pragma once

#include <memory>
#include <string>

#include "framework/bridge/app_handle.hpp"
#include "framework/core/result.hpp"
#include "framework/runtime/task.hpp"

namespace tavu::win {

// byo (Claude Code)
Task<Result<Json>> byo_status();
Task<Result<Json>> byo_start();
Task<Result<Json>> byo_stop(std::string conv);
Task<Result<Json>> claude_models();
// byo_codex
Task<Result<Json>> codex_status();
Task<Result<Json>> codex_models();
Task<Result<Json>> codex_rate_limits();
// byo_codex_app
Task<Result<Json>> codex_send();
Task<Result<Json>> codex_stop(std::string conv);
// byo_cursor
Task<Result<Json>> cursor_status();
Task<Result<Json>> cursor_stop(std::shared_ptr<AppHandle> app, std::string conv);
// byo_grok
Task<Result<Json>> grok_status();
Task<Result<Json>> grok_update();
Task<Result<Json>> grok_stop(std::shared_ptr<AppHandle> app, std::string conv);
// byo_opencode
Task<Result<Json>> opencode_status();
Task<Result<Json>> opencode_stop(std::shared_ptr<AppHandle> app, std::string conv);
// byo_agy
Task<Result<Json>> agy_status();
Task<Result<Json>> agy_usage();
Task<Result<Json>> agy_stop(std::shared_ptr<AppHandle> app, std::string conv);
// connect
Task<Result<Json>> connect_status();
Task<Result<Json>> connect_client_status();
Task<Result<Json>> connect_cli();
Task<Result<Json>> connect_login();
Task<Result<Json>> connect_verify();

}  // namespace tavu::win
