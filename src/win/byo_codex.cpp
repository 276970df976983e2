#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

Task<Result<Json>> codex_status() { co_return unsupported_status(); }
Task<Result<Json>> codex_models() { co_return Json::array(); }
Task<Result<Json>> codex_rate_limits() { co_return Json(nullptr); }

}  // namespace tavu::win
