// The real program with a test page for what an outside page in the viewer
// sends to the bridge (bodies WebKit cannot read, floods), and for our own
// page's bodies of every kind. The viewer's pages report to the test's server,
// whose reports are read from $TAVU_E2E_CTL.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "src/app.hpp"
#include "src/dispatch.hpp"
#include "tests/support/e2e_commands.hpp"

namespace tavu::generated {
assets::AssetTable e2e_hostile_asset_table();
}

using namespace tavu;
namespace fs = std::filesystem;
using tavu::testing::env;

namespace {

std::mutex g_mu;
bridge::Json g_outside = bridge::Json::array();  // calls from pages not ours that got this far
std::optional<Bytes> g_sunk;                     // the last raw body e2e_sink got

// The process's own memory figures (kB) from /proc/self/status.
bridge::Json memory() {
  bridge::Json out = bridge::Json::object();
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    for (const char* key : {"VmRSS:", "VmHWM:"}) {
      if (line.rfind(key, 0) == 0)
        out[std::string(key, std::strlen(key) - 1)] = std::atol(line.c_str() + std::strlen(key));
    }
  }
  return out;
}

bool hostile_dispatch(bridge::CommandCall call) {
  if (!call.caller.local) {
    std::lock_guard lk(g_mu);
    g_outside.push_back(call.name.substr(0, 64) + " from " + call.caller.page_url);
  }
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  bridge::Json a = args && args->is_object() ? *args : bridge::Json::object();
  if (call.name == "e2e_mark") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_echo") {
    // A raw-bytes command: answers the bytes it got.
    const bridge::RawBody* raw = call.raw_body();
    if (!raw) {
      call.responder.reject(bridge::Json("e2e_echo takes raw bytes"));
      return true;
    }
    call.responder.resolve_bytes(raw->body);
    return true;
  }
  if (call.name == "e2e_sink") {
    // A raw-bytes command whose caller cannot read the answer (a beacon).
    const bridge::RawBody* raw = call.raw_body();
    if (raw) {
      std::lock_guard lk(g_mu);
      g_sunk = raw->body;
    }
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_sunk") {
    // Hands the last sunk body over once.
    std::lock_guard lk(g_mu);
    if (g_sunk)
      call.responder.resolve_bytes(std::move(*g_sunk));
    else
      call.responder.resolve(nullptr);
    g_sunk.reset();
    return true;
  }
  if (call.name == "e2e_outside") {
    std::lock_guard lk(g_mu);
    call.responder.resolve(g_outside);
    return true;
  }
  if (call.name == "e2e_config") {
    call.responder.resolve(
        bridge::Json{{"viewer", env("TAVU_E2E_VIEWER")}, {"mode", env("TAVU_E2E_MODE")}});
    return true;
  }
  if (call.name == "e2e_memory") {
    call.responder.resolve(memory());
    return true;
  }
  if (call.name == "e2e_viewer_reports") {
    call.responder.resolve(tavu::testing::viewer_reports());
    return true;
  }
  if (call.name == "e2e_report") tavu::testing::report_and_exit(call, a);
  return program::invoke_dispatcher(std::move(call));
}

}  // namespace

int main() { program::run_with(generated::e2e_hostile_asset_table(), hostile_dispatch); }
