#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

Task<Result<Json>> grok_status() { co_return unsupported_status(); }
Task<Result<Json>> grok_update() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
Task<Result<Json>> grok_stop(std::shared_ptr<AppHandle>, std::string) { co_return Json(nullptr); }

}  // namespace tavu::win
