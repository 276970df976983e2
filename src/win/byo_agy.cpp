/*
 * Fixed answers for the agy commands: status is the shared unsupported object, while usage and
 * stop answer null and ignore their arguments.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

runtime::Task<Result<bridge::Json>> agy_status() { co_return unsupported_status(); }
runtime::Task<Result<bridge::Json>> agy_usage() { co_return bridge::Json(nullptr); }
runtime::Task<Result<bridge::Json>> agy_stop(std::shared_ptr<bridge::AppHandle>, std::string) {
  co_return bridge::Json(nullptr);
}

}  // namespace tavu::win
