/*
 * Every connection command fails with the unsupported message, status included, so a caller gets
 * an error rather than the found/logged_in object that the agent statuses give.
 */
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::win {

runtime::Task<Result<bridge::Json>> connect_status() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
runtime::Task<Result<bridge::Json>> connect_client_status() {
  co_return fail(UNSUPPORTED_ON_WINDOWS);
}
runtime::Task<Result<bridge::Json>> connect_cli() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
runtime::Task<Result<bridge::Json>> connect_login() { co_return fail(UNSUPPORTED_ON_WINDOWS); }
runtime::Task<Result<bridge::Json>> connect_verify() { co_return fail(UNSUPPORTED_ON_WINDOWS); }

}  // namespace tavu::win
