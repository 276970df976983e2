/*
 * opencode status is the shared unsupported object; stop ignores its arguments and answers null.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

Task<Result<Json>> opencode_status() { co_return unsupported_status(); }
Task<Result<Json>> opencode_stop(std::shared_ptr<AppHandle>, std::string) { co_return Json(nullptr); }

}  // namespace tavu::win
