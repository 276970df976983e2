// tavu-invoke: runs the real dispatcher for one call, without a window, and
// prints the outcome as one JSON line:
//   {"ok":true,"value":...}   {"ok":false,"error":...}   {"ok":true,"raw":N,"file":F}
// Emitted events are printed before it, one line each: {"event":name,"payload":...}.
//
//   tavu-invoke COMMAND [ARGS_JSON] [--raw-body FILE] [--header NAME:VALUE]...
//               [--out FILE] [--remote] [--timeout SECONDS]
// ARGS_JSON defaults to {}; "@FILE" reads it from a file. --raw-body sends the
// file's bytes as a raw body instead of named arguments. --remote calls as a
// page that is not local.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/bridge/invoke.hpp"
#include "framework/headless/headless_app.hpp"
#include "manifest/identity.hpp"
#include "src/dispatch.hpp"

using namespace tavu;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int usage() {
  std::fputs(
      "usage: tavu-invoke COMMAND [ARGS_JSON|@FILE] [--raw-body FILE] [--header NAME:VALUE]... "
      "[--out FILE] [--remote] [--timeout SECONDS]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::string args_text = "{}";
  std::optional<std::string> raw_file, out_file;
  std::vector<std::pair<std::string, std::string>> headers;
  bool remote = false;
  int timeout_s = 600;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    if (a == "--raw-body") {
      raw_file = next();
    } else if (a == "--header") {
      std::string h = next();
      auto colon = h.find(':');
      if (colon == std::string::npos) return usage();
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers.emplace_back(name, h.substr(colon + 1));
    } else if (a == "--out") {
      out_file = next();
    } else if (a == "--remote") {
      remote = true;
    } else if (a == "--timeout") {
      timeout_s = std::stoi(next());
    } else if (!a.empty() && a[0] == '@') {
      args_text = read_file(a.substr(1));
    } else {
      args_text = a;
    }
  }

  runtime::Runtime rt;
  runtime::Runtime::set_global(&rt);
  headless::MainQueue main_queue;
  rt.set_main_executor(&main_queue);
  auto app = std::make_shared<headless::HeadlessApp>(rt, manifest::IDENTIFIER);
  auto sink = std::make_shared<headless::CapturedAnswer>(main_queue);

  bridge::CommandCall call;
  call.name = command;
  if (raw_file) {
    bridge::RawBody body;
    body.body = read_file(*raw_file);
    body.headers = headers;
    call.args = std::move(body);
  } else {
    // Text that is not JSON is passed on as a JSON string: a malformed
    // argument object, as a page could send it.
    bridge::Json args = bridge::Json::parse(args_text, nullptr, false);
    call.args = args.is_discarded() ? bridge::Json(args_text) : std::move(args);
  }
  call.caller.window_label = "main";
  call.caller.webview_label = "main";
  call.caller.local = !remote;
  call.caller.page_url = remote ? "https://example.org/" : "tavu://localhost/index.html";
  call.app = app;
  call.responder = bridge::Responder(sink);

  main_queue.post([&] { bridge::handle_invoke(std::move(call), program::invoke_dispatcher); });
  bool done = main_queue.run_until([&] { return sink->done(); }, std::chrono::seconds(timeout_s));

  for (const auto& e : app->events()) {
    bridge::Json line = bridge::Json::object();
    line["event"] = e.name;
    line["payload"] = e.payload;
    std::cout << line.dump(-1, ' ', false, bridge::Json::error_handler_t::replace) << "\n";
  }
  if (!done) {
    std::cout << "{\"ok\":false,\"unsettled\":true}" << std::endl;
    std::_Exit(3);
  }
  bridge::Answer a = sink->take();
  bridge::Json line = bridge::Json::object();
  switch (a.kind) {
    case bridge::Answer::Kind::json:
      line["ok"] = true;
      line["value"] = a.json;
      break;
    case bridge::Answer::Kind::bytes:
      line["ok"] = true;
      line["raw"] = a.bytes.size();
      if (out_file) {
        std::ofstream f(*out_file, std::ios::binary);
        f.write(a.bytes.data(), static_cast<std::streamsize>(a.bytes.size()));
        line["file"] = *out_file;
      }
      break;
    case bridge::Answer::Kind::rejection:
      line["ok"] = false;
      line["error"] = a.json;
      break;
  }
  std::cout << line.dump(-1, ' ', false, bridge::Json::error_handler_t::replace) << std::endl;
  // Tasks still running (none should be) are not waited for.
  std::fflush(stdout);
  std::_Exit(0);
}
