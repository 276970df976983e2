// The real program with a page that asks doc_fetch for a document served
// inside the test's network namespace and reports what arrived.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "src/app.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
assets::AssetTable e2e_docfetch_asset_table();
}

using namespace tavu;

namespace {

// An unset variable gives an empty string, so the page sees "" rather than a missing field.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  if (call.name == "e2e_target") {
    call.responder.resolve(bridge::Json{{"url", env_or_empty("TAVU_E2E_DOC_URL")},
                                        {"local", env_or_empty("TAVU_E2E_LOCAL_URL")}});
    return true;
  }
  if (call.name == "e2e_expected") {
    // The bytes the fetched document should match; an unset or unreadable file gives an empty
    // answer.
    std::ifstream f(env_or_empty("TAVU_E2E_DOC_FILE"), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    call.responder.resolve_bytes(ss.str());
    return true;
  }
  if (call.name == "e2e_report" && args) {
    // Written over any earlier report; the temporary stream is closed once this statement ends.
    std::ofstream(env_or_empty("TAVU_E2E_OUT"), std::ios::binary)
        << args->dump(2, ' ', false, bridge::Json::error_handler_t::replace) << "\n";
    if (const char* shot = std::getenv("TAVU_E2E_SHOT")) {
      std::string cmd = std::string("import -window root '") + shot + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "screenshot failed\n");
    }
    call.responder.resolve(nullptr);
    // The first report ends the program; _Exit skips stdio flushing, so it is done just before.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // Other names go to the program's own dispatcher.
  return program::invoke_dispatcher(std::move(call));
}

}  // namespace

// The page and its assets come from the generated table.
int main() { program::run_with(generated::e2e_docfetch_asset_table(), dispatch); }
