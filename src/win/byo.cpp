#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

Json unsupported_status() {
  Json s = Json::object();
  s["found"] = false;
  s["logged_in"] = false;
  s["error"] = UNSUPPORTED_ON_WINDOWS;
  return s;
}

Task<Result<Json>> byo_status() { co_return unsupported_status(); }
Task<Result<Json>> byo_start() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
Task<Result<Json>> byo_stop(std::string) { co_return Json(nullptr); }
Task<Result<Json>> claude_models() { co_return Json::array(); }

}  // namespace tavu::win
