/*
 * Fixed answers for the Claude Code commands: status is not found and not logged in, start fails
 * with the unsupported message, stop answers null, models an empty list.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

// Also the status body of the agy, codex, cursor, grok and opencode files.
bridge::Json unsupported_status() {
  bridge::Json s = bridge::Json::object();
  s["found"] = false;
  s["logged_in"] = false;
  s["error"] = UNSUPPORTED_ON_WINDOWS;
  return s;
}

runtime::Task<Result<bridge::Json>> byo_status() { co_return unsupported_status(); }
runtime::Task<Result<bridge::Json>> byo_start() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
runtime::Task<Result<bridge::Json>> byo_stop(std::string) { co_return bridge::Json(nullptr); }
runtime::Task<Result<bridge::Json>> claude_models() { co_return bridge::Json::array(); }

}  // namespace tavu::win
