// The real program with a test page for the page's fetch bridge and the
// updater. The updater keeps the program's endpoints; only its key is the
// test's ($TAVU_E2E_PUBKEY, a throwaway key made by the test). Test-only
// commands talk to the test's servers through a control folder
// ($TAVU_E2E_CTL) and write the page's reports ($TAVU_E2E_OUT.<phase>).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "framework/os/paths.hpp"
#include "src/app.hpp"
#include "src/dispatch.hpp"
#include "tests/support/e2e_commands.hpp"

namespace tavu::generated {
assets::AssetTable e2e_fetch_asset_table();
}

using namespace tavu;
namespace fs = std::filesystem;
using tavu::testing::env;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Control file names are plain words; nothing else reaches the folder.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

bool e2e_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  bridge::Json a = args && args->is_object() ? *args : bridge::Json::object();
  if (call.name == "e2e_phase") {
    // The program started again by the update finds the first phase's report.
    call.responder.resolve(fs::exists(env("TAVU_E2E_OUT") + ".first") ? "second" : "first");
    return true;
  }
  if (call.name == "e2e_signal" || call.name == "e2e_ctl") {
    std::string name = a.value("name", "");
    if (!plain_name(name)) {
      call.responder.reject(bridge::Json("bad control name"));
      return true;
    }
    fs::path file = fs::path(env("TAVU_E2E_CTL")) / name;
    if (call.name == "e2e_signal") {
      std::ofstream(file, std::ios::binary) << a.value("text", "1");
      call.responder.resolve(nullptr);
    } else {
      call.responder.resolve(fs::exists(file) ? bridge::Json(slurp(file)) : bridge::Json(nullptr));
    }
    return true;
  }
  if (call.name == "e2e_self") {
    // What this process runs: its file, and whether it ends with the mark
    // the test put on the update's package.
    auto exe = os::executable_path();
    std::string bytes = exe ? slurp(*exe) : std::string();
    std::string mark = env("TAVU_E2E_MARK");
    bool marked = !mark.empty() && bytes.size() >= mark.size() &&
                  bytes.compare(bytes.size() - mark.size(), mark.size(), mark) == 0;
    call.responder.resolve(bridge::Json{
        {"path", exe ? exe->string() : ""}, {"size", bytes.size()}, {"marked", marked}});
    return true;
  }
  if (call.name == "e2e_shot") {
    std::string shot = env("TAVU_E2E_SHOT");
    bool ok = !shot.empty() && std::system(("import -window root '" + shot + "'").c_str()) == 0;
    call.responder.resolve(ok);
    return true;
  }
  if (call.name == "e2e_report") {
    std::string phase = a.value("phase", "first");
    if (!plain_name(phase)) phase = "unknown";
    tavu::testing::write_report(env("TAVU_E2E_OUT") + "." + phase, a);
    call.responder.resolve(nullptr);
    if (a.value("exit", false)) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return true;
  }
  return program::invoke_dispatcher(std::move(call));
}

void use_test_key(manifest::ApplicationContext& context) {
  std::string key = env("TAVU_E2E_PUBKEY");
  if (key.empty()) return;
  auto it = context.config.plugins.find("updater");
  if (it != context.config.plugins.end()) it->second["pubkey"] = key;
}

}  // namespace

int main() { program::run_with(generated::e2e_fetch_asset_table(), e2e_dispatch, use_test_key); }
