/*
 * Implements the three local-data commands as coroutine tasks, plus a quoted-list formatter used
 * for diagnostics. Each command resolves the data folder, then hands all file-system work to one
 * blocking-pool task and awaits it; a failure to resolve the folder, or a failure from the task,
 * comes back through fail. Deleting a conversation validates its id, marks it busy, asks every
 * engine to stop it, then plans and removes its data and logs any skipped notes to standard error
 * as one line. The wipe holds a wipe-running mark for exactly as long as its blocking task runs.
 */
#include "src/local_data/commands.hpp"

#include <unicode/uchar.h>
#include <unistd.h>

#include <cstdio>

#include "framework/bridge/call.hpp"
#include "framework/runtime/runtime.hpp"
#include "framework/text/utf8.hpp"
#include "src/local_data/busy.hpp"
#include "src/local_data/layout.hpp"
#include "src/local_data/removal.hpp"
#include "src/local_data/wipe.hpp"
#include "src/win/engines.hpp"

namespace tavu::local_data {

namespace {

// A plain space is accepted up front because U_SPACE_SEPARATOR is rejected below, so ordinary
// spaces stay literal while other separators, such as a no-break space, get escaped.
bool printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_debug(std::string& out, std::string_view text) {
  std::string s = text::lossy_utf8(text);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = text::next_code_point(s, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      default:
        if (printable(cp)) {
          out.append(s, start, i - start);
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        }
    }
  }
  out.push_back('"');
}

// One write, so that the line is not interleaved with other output.
void write_stderr_line(const std::string& line) {
  // After a partial write the loop resumes from the offset, so the line is not cut short.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) return;  // diagnostic only
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// Items are separated by ", " inside brackets; an empty vector gives "[]".
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_debug(out, items[i]);
  }
  out += "]";
  return out;
}

runtime::Task<Result<bridge::Json>> local_conv_delete(std::shared_ptr<bridge::AppHandle> app,
                                                      std::string conv, std::string model,
                                                      std::string session_id) {
  // An invalid id fails before anything is marked busy or any engine is asked to stop.
  if (!is_local_conversation_id(conv)) co_return fail(INVALID_CONVERSATION_ID);
  // Held until the report is in, and released on every other way out.
  BusyGuard guard = mark_conversation_busy(conv);

  // Whatever the engines run for the conversation is stopped first; on this
  // platform they run nothing, and the outcomes do not matter.
  (void)co_await win::byo_stop(conv);
  (void)co_await win::codex_stop(conv);
  (void)co_await win::agy_stop(app, conv);
  (void)co_await win::cursor_stop(app, conv);
  (void)co_await win::grok_stop(app, conv);
  (void)co_await win::opencode_stop(app, conv);

  auto dir = app_data_dir(*app);
  if (!dir) co_return fail(dir.error());
  Path data_dir = std::move(dir).value();
  // A model name that is not recognised falls back to the Claude engine kind.
  EngineKind engine = engine_kind_for_model(model);
  Path claude_home = external_claude_dir();

  // The awaiter is a named object: GCC 12 destroys a lambda temporary inside
  // a co_await expression twice.
  auto planning = app->runtime().blocking([data_dir, conv, engine, session_id, claude_home] {
    return plan_conversation_removal(data_dir, conv, engine, session_id, claude_home);
  });
  // Two layers of failure are checked: the outer Result of the blocking-pool task, then the inner
  // Result of plan_conversation_removal, such as an invalid id.
  auto planned = co_await planning;
  if (!planned) co_return fail(planned.error());
  if (!*planned) co_return fail(planned->error());
  RemovalReport report = std::move(*planned).value();
  // Releasing explicitly clears the busy mark before the standard-error write and the JSON
  // conversion, instead of at scope end.
  guard.release();

  // Skipped notes are logged to standard error and also returned in the report JSON.
  if (!report.skipped.empty()) {
    write_stderr_line("local_conv_delete: skipped " + debug_list(report.skipped) + "\n");
  }
  co_return report_json(report);
}

runtime::Task<Result<bridge::Json>> local_data_present(std::shared_ptr<bridge::AppHandle> app) {
  auto dir = app_data_dir(*app);
  // A data folder that cannot be resolved reads as no data rather than as an error, and so does a
  // failed blocking task.
  if (!dir) co_return bridge::Json(false);
  Path data_dir = std::move(dir).value();
  auto checking = app->runtime().blocking([data_dir] { return any_local_data_present(data_dir); });
  auto present = co_await checking;
  co_return bridge::Json(present ? *present : false);
}

runtime::Task<Result<bridge::Json>> local_data_wipe(std::shared_ptr<bridge::AppHandle> app,
                                                    std::vector<std::string> convs) {
  auto dir = app_data_dir(*app);
  if (!dir) co_return fail(dir.error());
  Path data_dir = std::move(dir).value();
  Path claude_home = external_claude_dir();
  auto wiping = app->runtime().blocking([data_dir, convs = std::move(convs), claude_home] {
    // The wipe mark is taken inside the blocking task, so it covers exactly the removal work and
    // is released when the lambda returns.
    BusyGuard wipe = mark_wipe_running();
    return wipe_local_data(data_dir, convs, claude_home);
  });
  auto wiped = co_await wiping;
  // wipe_local_data returns a plain report, so only the pool's outer Result can fail here.
  if (!wiped) co_return fail(wiped.error());
  co_return report_json(*wiped);
}

}  // namespace tavu::local_data
