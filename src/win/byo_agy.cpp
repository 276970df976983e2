#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

Task<Result<Json>> agy_status() { co_return unsupported_status(); }
Task<Result<Json>> agy_usage() { co_return Json(nullptr); }
Task<Result<Json>> agy_stop(std::shared_ptr<AppHandle>, std::string) { co_return Json(nullptr); }

}  // namespace tavu::win
