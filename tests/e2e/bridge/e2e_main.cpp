// The real program with a test page and a few test-only commands; the page
// drives the bridge and reports its checks through e2e_report, which writes
// them to $TAVU_E2E_OUT and ends the program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/app/application.hpp"
#include "framework/bridge/events.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/app.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
// Defined by generated code; main passes it to run_with so the program serves the test page.
assets::AssetTable e2e_asset_table();
}

using namespace tavu;

namespace {

// The page's mode: "checks", or for the restart test "relaunch-first" and,
// once the program has been started again, "relaunch-second".
std::string e2e_mode() {
  const char* mode = std::getenv("TAVU_E2E_MODE");
  if (!mode || std::string(mode) != "relaunch") return "checks";
  // The marker lies beside the report path, so it outlives the first process and lets the
  // relaunched one tell itself apart.
  std::string marker = std::string(std::getenv("TAVU_E2E_OUT")) + ".started";
  if (std::ifstream(marker)) return "relaunch-second";
  std::ofstream(marker) << "1";
  return "relaunch-first";
}

bool e2e_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  const bridge::RawBody* raw = call.raw_body();
  if (call.name == "e2e_mode") {
    // Worked out once per process: the first call writes the marker, so without the static a
    // second call in the first run would already answer relaunch-second.
    static const std::string mode = e2e_mode();
    call.responder.resolve(mode);
    return true;
  }
  if (call.name == "e2e_args") {
    // The kernel separates the arguments with NUL bytes; the first, the program path, is skipped,
    // so a start with no arguments answers [].
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string a;
    bridge::Json list = bridge::Json::array();
    bool first = true;
    while (std::getline(f, a, '\0')) {
      if (!first) list.push_back(a);
      first = false;
    }
    call.responder.resolve(list);
    return true;
  }
  if (call.name == "e2e_echo") {
    // Raw-body calls get their bytes back unchanged; JSON calls get their arguments back as JSON.
    if (raw) {
      call.responder.resolve_bytes(raw->body);
    } else {
      call.responder.resolve(*args);
    }
    return true;
  }
  if (call.name == "e2e_headers") {
    bridge::Json h = bridge::Json::object();
    if (raw) {
      // Only raw-body calls carry headers; a JSON call answers an empty object.
      for (const auto& [k, v] : raw->headers) h[k] = v;
    }
    call.responder.resolve(h);
    return true;
  }
  if (call.name == "e2e_bytes" && args) {
    // A missing size means zero and an empty body; size 3 gives three identical bytes.
    Bytes b(args->value("size", size_t{0}), '\x5a');
    call.responder.resolve_bytes(std::move(b));
    return true;
  }
  if (call.name == "e2e_emit" && args) {
    call.app->emit(args->value("event", ""), args->value("payload", bridge::Json()));
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_window") {
    // Looks up the window the call came from, so each page measures its own window.
    auto m = app::window_metrics(call.caller.window_label);
    if (!m) {
      call.responder.reject("no such window");
    } else {
      call.responder.resolve(bridge::Json{{"width", m->width},
                                          {"height", m->height},
                                          {"min_width", m->min_width},
                                          {"min_height", m->min_height}});
    }
    return true;
  }
  if (call.name == "e2e_resize" && args) {
    app::request_window_size(call.caller.window_label, args->value("width", 0),
                             args->value("height", 0));
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_report" && args) {
    const char* out = std::getenv("TAVU_E2E_OUT");
    if (out) {
      // Each report replaces the file; the stream closes at the end of this block, before any exit
      // below.
      std::ofstream f(out, std::ios::binary);
      f << args->dump(2, ' ', false, bridge::Json::error_handler_t::replace) << "\n";
    }
    if (const char* shot = std::getenv("TAVU_E2E_SHOT")) {
      std::string cmd = std::string("import -window root '") + shot + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "screenshot failed\n");
    }
    call.responder.resolve(nullptr);
    // Unless TAVU_E2E_STAY is set the program ends here: _Exit skips destructors and stdio
    // flushing, hence the fflush first.
    if (!std::getenv("TAVU_E2E_STAY")) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return true;
  }
  // Every other name reaches the program's own dispatcher.
  return program::invoke_dispatcher(std::move(call));
}

}  // namespace

int main() { program::run_with(generated::e2e_asset_table(), e2e_dispatch); }
