/*
 * Maps bridge command names to handlers through a compile-time table that is sorted by name and
 * searched by binary search. Each row picks one of four arms: a fixed rejection with the
 * unsupported-on-Windows message, a fixed null answer, a synchronous body run on the calling
 * thread, or an asynchronous body spawned as a task on the app's runtime. Bodies decode named
 * arguments through TAVU_ARG or TAVU_SYNC_ARG, which reject the call with the decoder's message
 * and stop on failure, and they settle the responder from the body's Result. Templates adapt agent
 * commands whose bodies take no arguments, a conv string, the app handle, or both.
 */
#include "src/dispatch.hpp"

#include <algorithm>
#include <array>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/args.hpp"
#include "framework/bridge/call.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/app_commands.hpp"
#include "src/docfetch/doc_fetch.hpp"
#include "src/downloads/commands.hpp"
#include "src/engine_errors/engine_errors.hpp"
#include "src/local_data/commands.hpp"
#include "src/viewer/viewer.hpp"
#include "src/win/engines.hpp"
#include "src/win/unsupported.hpp"

namespace tavu::program {

namespace {

// Selects how invoke_dispatcher answers a row. Only sync and async rows carry a body pointer; the
// other two leave both pointers null.
enum class Arm { fixed_reject, fixed_null, sync, async };

using SyncBody = void (*)(bridge::CommandCall&);
using AsyncBody = runtime::Task<void> (*)(bridge::CommandCall);

// One table row. The four helpers below set at most one of the two body pointers, always the one
// matching arm.
struct Command {
  std::string_view name;
  Arm arm;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

// Decodes an argument or rejects the call with the decoding message.
#define TAVU_ARG(var, expr)                               \
  auto var##_r = (expr);                                  \
  if (!var##_r) {                                         \
    call.responder.reject(bridge::Json(var##_r.error())); \
    co_return;                                            \
  }                                                       \
  auto var = std::move(var##_r).value()

// Same as TAVU_ARG but ends with a plain return, for bodies that are not coroutines. Both macros
// declare var_r in the enclosing scope, so one body cannot reuse a variable name.
#define TAVU_SYNC_ARG(var, expr)                          \
  auto var##_r = (expr);                                  \
  if (!var##_r) {                                         \
    call.responder.reject(bridge::Json(var##_r.error())); \
    return;                                               \
  }                                                       \
  auto var = std::move(var##_r).value()

// ---- synchronous bodies

void run_relaunch_app(bridge::CommandCall& call) { relaunch_app(*call.app); }

void run_app_location(bridge::CommandCall& call) { call.responder.resolve(app_location()); }

// Both arguments must decode before classification runs. Text that no label fits is answered with
// null, not rejected.
void run_classify_engine_error(bridge::CommandCall& call) {
  TAVU_SYNC_ARG(engine, bridge::arg_string(call, "engine"));
  TAVU_SYNC_ARG(text, bridge::arg_string(call, "text"));
  auto label = engine_errors::classify_engine_error(engine, text);
  call.responder.resolve(label ? bridge::Json(engine_errors::engine_error_label(*label))
                               : bridge::Json(nullptr));
}

// save_download reads its own arguments from the call and sees the app handle by reference.
void run_save_download(bridge::CommandCall& call) {
  bridge::settle(call.responder, downloads::save_download(*call.app, call));
}

// A copy of the shared app handle is taken before decoding so it can be moved into download_url,
// while call stays whole for its responder.
runtime::Task<void> run_download_url(bridge::CommandCall call) {
  auto app = call.app;
  TAVU_ARG(url, bridge::arg_string(call, "url"));
  TAVU_ARG(name, bridge::arg_string(call, "name"));
  bridge::settle(call.responder,
                 co_await downloads::download_url(std::move(app), std::move(url), std::move(name)));
}

void run_download_reveal(bridge::CommandCall& call) {
  auto app = call.app;
  TAVU_SYNC_ARG(path, bridge::arg_string(call, "path"));
  bridge::settle(call.responder, downloads::download_reveal(*app, path));
}

// ---- asynchronous bodies: argument-free and conv-only agent commands

template <runtime::Task<Result<bridge::Json>> (*Body)()>
runtime::Task<void> run_noargs(bridge::CommandCall call) {
  // Body is a template parameter, so each table row gets a distinct function whose address fits
  // the AsyncBody pointer type.
  bridge::settle(call.responder, co_await Body());
}

template <runtime::Task<Result<bridge::Json>> (*Body)(std::string)>
runtime::Task<void> run_conv(bridge::CommandCall call) {
  // Rejects before Body runs when the conv argument fails to decode.
  TAVU_ARG(conv, bridge::arg_string(call, "conv"));
  bridge::settle(call.responder, co_await Body(std::move(conv)));
}

template <runtime::Task<Result<bridge::Json>> (*Body)(std::shared_ptr<bridge::AppHandle>,
                                                      std::string)>
runtime::Task<void> run_app_conv(bridge::CommandCall call) {
  // The handle is copied out first because Body takes it by value together with conv.
  auto app = call.app;
  TAVU_ARG(conv, bridge::arg_string(call, "conv"));
  bridge::settle(call.responder, co_await Body(std::move(app), std::move(conv)));
}

template <runtime::Task<Result<bridge::Json>> (*Body)(std::shared_ptr<bridge::AppHandle>)>
runtime::Task<void> run_app(bridge::CommandCall call) {
  bridge::settle(call.responder, co_await Body(call.app));
}

// Arguments decode in the order conv, model, sessionId; the first failure rejects with that
// argument's message and the rest are not read.
runtime::Task<void> run_local_conv_delete(bridge::CommandCall call) {
  auto app = call.app;
  TAVU_ARG(conv, bridge::arg_string(call, "conv"));
  TAVU_ARG(model, bridge::arg_string(call, "model"));
  TAVU_ARG(session_id, bridge::arg_string(call, "sessionId"));
  bridge::settle(call.responder,
                 co_await local_data::local_conv_delete(std::move(app), std::move(conv),
                                                        std::move(model), std::move(session_id)));
}

runtime::Task<void> run_local_data_wipe(bridge::CommandCall call) {
  auto app = call.app;
  TAVU_ARG(convs, bridge::arg_string_list(call, "convs"));
  bridge::settle(call.responder,
                 co_await local_data::local_data_wipe(std::move(app), std::move(convs)));
}

// Answered through settle_bytes, so a success carries the raw Bytes result instead of a Json
// value.
runtime::Task<void> run_doc_fetch(bridge::CommandCall call) {
  TAVU_ARG(url, bridge::arg_string(call, "url"));
  bridge::settle_bytes(call.responder,
                       co_await docfetch::doc_fetch(call.app->runtime(), std::move(url)));
}

runtime::Task<void> run_viewer_open(bridge::CommandCall call) {
  auto app = call.app;
  TAVU_ARG(url, bridge::arg_string(call, "url"));
  // title is read as an optional string, so its decoded value may be empty while url must be
  // present.
  TAVU_ARG(title, bridge::arg_opt_string(call, "title"));
  bridge::settle(call.responder,
                 co_await viewer::viewer_open(std::move(app), std::move(url), std::move(title)));
}

// Constructor helpers that keep arm and body pointer consistent; rejected and null_answer leave
// both pointers null.
constexpr Command sync(std::string_view n, SyncBody b) { return {n, Arm::sync, b, nullptr}; }
constexpr Command async(std::string_view n, AsyncBody b) { return {n, Arm::async, nullptr, b}; }
constexpr Command rejected(std::string_view n) { return {n, Arm::fixed_reject}; }
constexpr Command null_answer(std::string_view n) { return {n, Arm::fixed_null}; }

// Kept sorted by name for the binary search.
constexpr auto make_table() {
  // Rows may be listed in any order because the sort below fixes the order at compile time. Names
  // must be unique: with a duplicate, which row the search finds depends on how the sort placed
  // the two.
  std::array table{
      sync("relaunch_app", run_relaunch_app),
      sync("app_location", run_app_location),
      sync("classify_engine_error", run_classify_engine_error),
      async("local_conv_delete", run_local_conv_delete),
      async("local_data_present", run_app<local_data::local_data_present>),
      async("local_data_wipe", run_local_data_wipe),
      async("doc_fetch", run_doc_fetch),
      sync("save_download", run_save_download),
      async("download_url", run_download_url),
      sync("download_reveal", run_download_reveal),
      async("viewer_open", run_viewer_open),
      async("byo_start", run_noargs<win::byo_start>),
      async("byo_status", run_noargs<win::byo_status>),
      async("byo_stop", run_conv<win::byo_stop>),
      async("claude_models", run_noargs<win::claude_models>),
      async("codex_status", run_noargs<win::codex_status>),
      async("codex_models", run_noargs<win::codex_models>),
      async("codex_send", run_noargs<win::codex_send>),
      async("codex_stop", run_conv<win::codex_stop>),
      async("codex_rate_limits", run_noargs<win::codex_rate_limits>),
      async("cursor_status", run_noargs<win::cursor_status>),
      async("cursor_stop", run_app_conv<win::cursor_stop>),
      async("grok_status", run_noargs<win::grok_status>),
      async("grok_update", run_noargs<win::grok_update>),
      async("grok_stop", run_app_conv<win::grok_stop>),
      async("opencode_status", run_noargs<win::opencode_status>),
      async("opencode_stop", run_app_conv<win::opencode_stop>),
      async("agy_status", run_noargs<win::agy_status>),
      async("agy_usage", run_noargs<win::agy_usage>),
      async("agy_stop", run_app_conv<win::agy_stop>),
      async("connect_status", run_noargs<win::connect_status>),
      async("connect_client_status", run_noargs<win::connect_client_status>),
      async("connect_cli", run_noargs<win::connect_cli>),
      async("connect_login", run_noargs<win::connect_login>),
      async("connect_verify", run_noargs<win::connect_verify>),
      rejected("byo_send"),
      rejected("byo_put_file"),
      rejected("byo_open_login"),
      rejected("byo_interrupt"),
      rejected("codex_open_login"),
      rejected("cursor_send"),
      rejected("cursor_open_login"),
      rejected("grok_send"),
      rejected("grok_open_login"),
      rejected("opencode_send"),
      rejected("opencode_open_login"),
      rejected("agy_send"),
      rejected("agy_open_login"),
      rejected("connect_reveal"),
      null_answer("cursor_tool_output"),
      null_answer("agy_step_output"),
  };
  // std::sort is usable in constant evaluation from C++20, so TABLE is sorted when compiled.
  // string_view compares bytewise, e.g. "agy_status" sorts before "agy_stop" because 'a' < 'o'
  // after the common "agy_st".
  std::sort(table.begin(), table.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  return table;
}

constexpr auto TABLE = make_table();

// Copies the names in TABLE's sorted order once at compile time, so command_names can hand out a
// span without allocating.
constexpr auto make_names() {
  std::array<std::string_view, TABLE.size()> names{};
  for (size_t i = 0; i < TABLE.size(); ++i) names[i] = TABLE[i].name;
  return names;
}
constexpr auto NAMES = make_names();

// lower_bound returns the first row whose name is not less than the requested one, and the
// equality test rejects near misses. For example, "codex" lands on "codex_models", so the lookup
// returns null.
const Command* find_command(std::string_view name) {
  auto it = std::lower_bound(TABLE.begin(), TABLE.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  if (it == TABLE.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

std::span<const std::string_view> command_names() { return NAMES; }

// call is taken by value and async rows move it into the task, so nothing may read call after the
// spawn.
bool invoke_dispatcher(bridge::CommandCall call) {
  const Command* cmd = find_command(call.name);
  if (!cmd) return false;
  switch (cmd->arm) {
    case Arm::fixed_reject:
      // Every call to these rows is refused with the fixed message, and no arguments are decoded.
      call.responder.reject(bridge::Json(win::UNSUPPORTED_ON_WINDOWS));
      break;
    case Arm::fixed_null:
      call.responder.resolve(nullptr);
      break;
    case Arm::sync:
      // The body runs to completion on the calling thread before true is returned.
      cmd->sync(call);
      break;
    case Arm::async: {
      // The runtime reference is taken before call is moved into the task, because call.app can no
      // longer be read afterwards.
      runtime::Runtime& rt = call.app->runtime();
      rt.spawn(cmd->async(std::move(call)));
      break;
    }
  }
  return true;
}

}  // namespace tavu::program
