// The real program with a test page for web-view downloads and the source
// viewer. The test commands look at the program's windows through GTK and at
// a control folder shared with the test's servers ($TAVU_E2E_CTL). Built once
// per test page.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/bridge/events.hpp"
#include "framework/gtk/gtk_internal.hpp"
#include "src/app.hpp"
#include "src/dispatch.hpp"
#include "src/downloads/files.hpp"
#include "src/downloads/in_flight.hpp"
#include "tests/support/e2e_commands.hpp"
#include "tests/support/e2e_windows.hpp"

namespace tavu::generated {
assets::AssetTable e2e_webview_asset_table();
}

using namespace tavu;
namespace fs = std::filesystem;
using tavu::testing::env;
using tavu::testing::window_state;
using tavu::testing::windows_labelled;

namespace {

class TestEvents final : public bridge::PluginRouter {
 public:
  bool route(bridge::CommandCall& call) override {
    const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
    if (call.name == "plugin:event|listen" && args) {
      call.responder.resolve(
          bridge::EventHub::instance().listen(call.caller.webview_label, args->value("event", "")));
      return true;
    }
    if (call.name == "plugin:event|unlisten" && args) {
      bridge::EventHub::instance().unlisten(call.caller.webview_label, args->value("event", ""),
                                            args->value("id", std::uint64_t{0}));
      call.responder.resolve(nullptr);
      return true;
    }
    return false;
  }
};

// How WebKit itself saw each download end, whatever our handlers did: its
// destination and whether it ended cancelled (as the program stops one), not
// failed otherwise (a full disk among others).
bridge::Json g_download_ends = bridge::Json::array();
constexpr const char* E2E_FAILURE_KEY = "tavu-e2e-failure";

void note_failure(WebKitDownload* download, GError* e, gpointer) {
  auto* what = new bridge::Json(bridge::Json::object());
  (*what)["cancelled"] =
      g_error_matches(e, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) != 0;
  (*what)["error"] = e ? e->message : "";
  g_object_set_data_full(G_OBJECT(download), E2E_FAILURE_KEY, what,
                         [](gpointer p) { delete static_cast<bridge::Json*>(p); });
}

void watch_downloads(WebKitNetworkSession* session) {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* d, gpointer) {
                     WebKitURIRequest* req = webkit_download_get_request(d);
                     std::string url = req ? webkit_uri_request_get_uri(req) : "";
                     auto* u = new std::string(url);
                     g_signal_connect(d, "failed", G_CALLBACK(note_failure), nullptr);
                     g_signal_connect_data(
                         d, "finished", G_CALLBACK(+[](WebKitDownload* dl, gpointer p) {
                           const char* dest = webkit_download_get_destination(dl);
                           bridge::Json end = bridge::Json::object();
                           end["url"] = *static_cast<std::string*>(p);
                           end["destination"] = dest ? dest : "";
                           if (auto* f = static_cast<bridge::Json*>(
                                   g_object_get_data(G_OBJECT(dl), E2E_FAILURE_KEY))) {
                             end.update(*f);
                           }
                           g_download_ends.push_back(end);
                         }),
                         u, [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                         GConnectFlags(0));
                   }),
                   nullptr);
}

// Armed, every choice of a download name fails (a test hook of the downloads).
int g_failed_decisions = 0;
bool g_fail_decisions = false;

// Calls that reached the dispatcher from pages that are not local.
std::mutex g_marks_mu;
bridge::Json g_marks = bridge::Json::array();

bridge::Json list_dir(const fs::path& dir) {
  bridge::Json out = bridge::Json::array();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    bridge::Json f = bridge::Json::object();
    f["name"] = e.path().filename().string();
    f["size"] = e.is_regular_file(ec) ? static_cast<std::int64_t>(e.file_size(ec)) : -1;
    out.push_back(f);
  }
  return out;
}

bool e2e_dispatch(bridge::CommandCall call) {
  const bridge::Json* args = std::get_if<bridge::Json>(&call.args);
  bridge::Json a = args && args->is_object() ? *args : bridge::Json::object();
  if (call.name == "e2e_mark") {
    // A harmless command for the viewer's page to try.
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_marks") {
    std::lock_guard lk(g_marks_mu);
    call.responder.resolve(g_marks);
    return true;
  }
  if (call.name == "e2e_config") {
    call.responder.resolve(
        bridge::Json{{"http", env("TAVU_E2E_HTTP")}, {"viewer", env("TAVU_E2E_VIEWER")}});
    return true;
  }
  if (call.name == "e2e_downloads") {
    auto dir = call.app->download_dir();
    call.responder.resolve(dir ? bridge::Json{{"dir", dir->string()}, {"files", list_dir(*dir)}}
                               : bridge::Json(nullptr));
    return true;
  }
  if (call.name == "e2e_ctl_json") {
    // A JSON file the test wrote into the control folder.
    std::ifstream f(fs::path(env("TAVU_E2E_CTL")) / a.value("name", ""));
    bridge::Json j = bridge::Json::parse(f, nullptr, false);
    call.responder.resolve(j.is_discarded() ? bridge::Json(nullptr) : j);
    return true;
  }
  if (call.name == "e2e_user_dirs") {
    // Writes the user-dirs file, or removes it when the text is null.
    fs::path file = fs::path(env("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    if (a.value("text", bridge::Json(nullptr)).is_string()) {
      std::ofstream(file, std::ios::binary) << a["text"].get<std::string>();
    } else {
      fs::remove(file);
    }
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_fail_decisions") {
    g_fail_decisions = a.value("on", false);
    downloads::testing::before_create = [](const fs::path&) {
      if (!g_fail_decisions) return;
      ++g_failed_decisions;
      throw std::runtime_error("e2e: the choice of a download name fails");
    };
    call.responder.resolve(g_failed_decisions);
    return true;
  }
  if (call.name == "e2e_in_flight") {
    bridge::Json out = bridge::Json::array();
    auto lock = downloads::InFlightDownloads::lock();
    if (auto* t = downloads::InFlightDownloads::table(lock)) {
      for (const auto& [address, entry] : *t) out.push_back(address);
    }
    call.responder.resolve(out);
    return true;
  }
  if (call.name == "e2e_download_ends") {
    auto main = windows_labelled("main");
    if (!main.empty()) {
      auto* view = WEBKIT_WEB_VIEW(gtk_window_get_child(main.front()));
      watch_downloads(webkit_web_view_get_network_session(view));
    }
    call.responder.resolve(g_download_ends);
    return true;
  }
  if (call.name == "e2e_signal") {
    // Tells the test's servers to go on (a file in the control folder).
    std::ofstream(fs::path(env("TAVU_E2E_CTL")) / a.value("name", "signal")) << "1";
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_viewer_reports") {
    // What the viewer's page told the test server.
    call.responder.resolve(tavu::testing::viewer_reports());
    return true;
  }
  if (call.name == "e2e_app_id") {
    // The X11 window class comes from the program name.
    GApplication* app = g_application_get_default();
    const char* id = app ? g_application_get_application_id(app) : nullptr;
    call.responder.resolve(bridge::Json{{"prgname", g_get_prgname() ? g_get_prgname() : ""},
                                        {"application_id", id ? id : ""}});
    return true;
  }
  if (call.name == "e2e_create_window") {
    // A window under a label in use: the framework refuses it.
    bridge::WindowSpec window_spec;
    window_spec.label = a.value("label", "");
    window_spec.url = a.value("url", "");
    auto w = call.app->create_window(window_spec);
    call.responder.resolve(w ? bridge::Json("created") : bridge::Json(w.error()));
    return true;
  }
  if (call.name == "e2e_window") {
    call.responder.resolve(window_state(a.value("label", "")));
    return true;
  }
  if (call.name == "e2e_window_do") {
    std::string what = a.value("do", "");
    for (GtkWindow* w : windows_labelled(a.value("label", ""))) {
      if (what == "hide") gtk_widget_set_visible(GTK_WIDGET(w), FALSE);
      if (what == "minimize") gtk_window_minimize(w);
      if (what == "close") gtk_window_close(w);
      if (what == "resize")
        gtk_window_set_default_size(w, a.value("width", 0), a.value("height", 0));
    }
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.name == "e2e_shot") {
    std::string shot = env("TAVU_E2E_SHOT");
    bool ok = false;
    if (!shot.empty()) ok = std::system(("import -window root '" + shot + "'").c_str()) == 0;
    call.responder.resolve(ok);
    return true;
  }
  if (call.name == "e2e_report") tavu::testing::report_and_exit(call, a);
  return program::invoke_dispatcher(std::move(call));
}

// Records calls that get past the bridge from any page before the real
// dispatcher sees them: a call from the viewer's page must never arrive.
bool recording_dispatch(bridge::CommandCall call) {
  if (!call.caller.local) {
    std::lock_guard lk(g_marks_mu);
    g_marks.push_back(call.name + " from " + call.caller.page_url);
  }
  return e2e_dispatch(std::move(call));
}

}  // namespace

int main() {
  static TestEvents events;
  bridge::set_plugin_router(&events);
  program::run_with(generated::e2e_webview_asset_table(), recording_dispatch);
}
