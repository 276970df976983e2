/*
 * Sending to codex fails with the unsupported message; stopping a conversation does nothing and
 * answers null.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

runtime::Task<Result<bridge::Json>> codex_send() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
runtime::Task<Result<bridge::Json>> codex_stop(std::string) { co_return bridge::Json(nullptr); }

}  // namespace tavu::win
