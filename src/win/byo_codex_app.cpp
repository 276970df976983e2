#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

Task<Result<Json>> codex_send() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
Task<Result<Json>> codex_stop(std::string) { co_return Json(nullptr); }

}  // namespace tavu::win
