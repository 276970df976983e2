/*
 * Fixed answers for grok: status is the shared unsupported object, updating fails with the
 * unsupported message, and stop ignores its arguments and answers null.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

runtime::Task<Result<bridge::Json>> grok_status() { co_return unsupported_status(); }
runtime::Task<Result<bridge::Json>> grok_update() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
runtime::Task<Result<bridge::Json>> grok_stop(std::shared_ptr<bridge::AppHandle>, std::string) {
  co_return bridge::Json(nullptr);
}

}  // namespace tavu::win
