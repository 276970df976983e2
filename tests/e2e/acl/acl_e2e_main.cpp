// The real program with a test page for the command rights and the plugins.
// Test-only commands: e2e_mode, e2e_report (writes $TAVU_E2E_OUT), e2e_open
// (opens a window "kaynak" on an outside page), e2e_probe (records that an own
// command reached the dispatcher). Emissions of the event "probe" are recorded
// the same way, in $TAVU_E2E_REACHED.
#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/events.hpp"
#include "src/app.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
assets::AssetTable acl_e2e_asset_table();
}

using namespace tavu;

namespace {

void reached(const std::string& what) {
  if (const char* f = std::getenv("TAVU_E2E_REACHED"))
    std::ofstream(f, std::ios::app) << what << "\n";
}

std::string e2e_mode() {
  const char* mode = std::getenv("TAVU_E2E_MODE");
  if (!mode || std::string(mode) != "restart") return "checks";
  std::string marker = std::string(std::getenv("TAVU_E2E_OUT")) + ".started";
  if (std::ifstream(marker)) return "restart-second";
  std::ofstream(marker) << "1";
  return "restart-first";
}

bool e2e_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  if (call.name == "e2e_mode") {
    static const std::string mode = e2e_mode();
    call.responder.resolve(mode);
    return true;
  }
  if (call.name == "e2e_env" && args) {
    const char* v = std::getenv(args->value("name", "").c_str());
    call.responder.resolve(v ? bridge::Json(v) : bridge::Json(nullptr));
    return true;
  }
  if (call.name == "e2e_probe") {
    reached("own:" + (args ? args->value("who", "") : std::string()));
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_open" && args) {
    bridge::WindowSpec window_spec;
    window_spec.label = "kaynak";
    window_spec.url = args->value("url", "");
    window_spec.title = "kaynak";
    auto w = call.app->create_window(window_spec);
    if (w) {
      call.responder.resolve(nullptr);
    } else {
      call.responder.reject(bridge::Json(w.error()));
    }
    return true;
  }
  if (call.name == "e2e_report" && args) {
    if (const char* env_out = std::getenv("TAVU_E2E_OUT")) {
      // The restart run reports once per phase.
      std::string out = env_out;
      if (args->contains("phase")) out += "." + args->value("phase", "");
      std::ofstream(out, std::ios::binary)
          << args->dump(2, ' ', false, bridge::Json::error_handler_t::replace) << "\n";
    }
    if (const char* shot = std::getenv("TAVU_E2E_SHOT")) {
      std::string cmd = std::string("import -window root '") + shot + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "screenshot failed\n");
    }
    call.responder.resolve(nullptr);
    return true;
  }
  return program::invoke_dispatcher(std::move(call));
}

}  // namespace

int main() {
  bridge::EventHub::instance().listen_native("probe", [](const bridge::Json& p) {
    reached("event:" + (p.is_string() ? p.get<std::string>() : p.dump()));
  });
  program::run_with(generated::acl_e2e_asset_table(), e2e_dispatch);
}
