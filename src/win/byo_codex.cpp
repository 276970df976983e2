/*
 * Fixed answers for the codex queries: the shared unsupported status, an empty model list and null
 * rate limits.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

runtime::Task<Result<bridge::Json>> codex_status() { co_return unsupported_status(); }
runtime::Task<Result<bridge::Json>> codex_models() { co_return bridge::Json::array(); }
runtime::Task<Result<bridge::Json>> codex_rate_limits() { co_return bridge::Json(nullptr); }

}  // namespace tavu::win
