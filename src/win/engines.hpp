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
runtime::Task<Result<bridge::Json>> byo_status();
// Fails with UNSUPPORTED_ON_WINDOWS, so the caller gets an error and not a status object.
runtime::Task<Result<bridge::Json>> byo_start();
// conv is taken to keep the command's shape but is never read; the answer is null.
runtime::Task<Result<bridge::Json>> byo_stop(std::string conv);
// An empty JSON array, never an error.
runtime::Task<Result<bridge::Json>> claude_models();
// byo_codex
runtime::Task<Result<bridge::Json>> codex_status();
// An empty JSON array, like claude_models.
runtime::Task<Result<bridge::Json>> codex_models();
// Null, not an error.
runtime::Task<Result<bridge::Json>> codex_rate_limits();
// byo_codex_app
runtime::Task<Result<bridge::Json>> codex_send();
// Ignores conv and answers null, like byo_stop.
runtime::Task<Result<bridge::Json>> codex_stop(std::string conv);
// byo_cursor
runtime::Task<Result<bridge::Json>> cursor_status();
// Neither the app handle nor conv is used; the answer is null.
runtime::Task<Result<bridge::Json>> cursor_stop(std::shared_ptr<bridge::AppHandle> app,
                                                std::string conv);
// byo_grok
runtime::Task<Result<bridge::Json>> grok_status();
// Fails with the unsupported message.
runtime::Task<Result<bridge::Json>> grok_update();
// Same as cursor_stop: both arguments unused, null answer.
runtime::Task<Result<bridge::Json>> grok_stop(std::shared_ptr<bridge::AppHandle> app,
                                              std::string conv);
// byo_opencode
runtime::Task<Result<bridge::Json>> opencode_status();
// Same as cursor_stop: both arguments unused, null answer.
runtime::Task<Result<bridge::Json>> opencode_stop(std::shared_ptr<bridge::AppHandle> app,
                                                  std::string conv);
// byo_agy
runtime::Task<Result<bridge::Json>> agy_status();
// Answers null.
runtime::Task<Result<bridge::Json>> agy_usage();
// Same as cursor_stop: both arguments unused, null answer.
runtime::Task<Result<bridge::Json>> agy_stop(std::shared_ptr<bridge::AppHandle> app,
                                             std::string conv);
// connect
runtime::Task<Result<bridge::Json>> connect_status();
// Fails, like every connect command here, connect_status included.
runtime::Task<Result<bridge::Json>> connect_client_status();
runtime::Task<Result<bridge::Json>> connect_cli();
runtime::Task<Result<bridge::Json>> connect_login();
runtime::Task<Result<bridge::Json>> connect_verify();

}  // namespace tavu::win
