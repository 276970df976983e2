// The GTK 4 / WebKitGTK 6.0 backend: the application and its main loop, the
// main-thread executor and the public entry points. Windows, the asset
// origin, the bridge's two transports and the restart have files of their own.
#include <cstdio>
#include <cstdlib>

#include "framework/bridge/events.hpp"
#include "framework/bridge/wire.hpp"
#include "framework/gtk/backend.hpp"
#include "framework/gtk/window_commands.hpp"
#include "framework/os/paths.hpp"

namespace tavu::gtk {

GtkApp* g_app = nullptr;

namespace {

// Where the web-process extension of the bridge lives: beside an installed
// program, else in the build tree. Without it, calls go through the scheme.
std::optional<std::string> bridge_extension_dir(const std::string& package) {
  std::vector<std::filesystem::path> candidates;
  if (auto exe = os::executable_path()) {
    candidates.push_back(exe->parent_path().parent_path() / "lib" / package / "webext");
  }
#ifdef TAVU_BUILD_WEBEXT_DIR
  candidates.push_back(TAVU_BUILD_WEBEXT_DIR);
#endif
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(c / bridge::wire::BRIDGE_EXTENSION, ec)) return c.string();
  }
  return std::nullopt;
}

void die(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

Result<void> make_dir(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return fail(p.string() + ": " + os::os_error_text(ec.value()));
  return {};
}

}  // namespace

void MainExecutor::post(std::function<void()> fn) {
  // Always queued, also from the main thread itself: a posted function
  // never runs inside its poster.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        guarded("a posted function", [&] { (*static_cast<std::function<void()>*>(p))(); });
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

Result<std::filesystem::path> GtkAppHandle::app_data_dir() {
  auto base = os::data_home();
  if (!base) return base;
  return *base / identifier_;
}

Result<std::filesystem::path> GtkAppHandle::download_dir() { return os::downloads_folder(); }

void GtkAppHandle::emit(const std::string& event, const bridge::Json& payload) {
  bridge::EventHub::instance().emit(event, payload);
}

Result<void> GtkApp::init() {
  // The X11 window class, like the application id, is the bundle identifier:
  // the desktop entry of that name claims the windows.
  g_set_prgname(ctx_.config.identifier.c_str());
  if (!gtk_init_check()) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string m = "cannot open display";
    if (wayland && *wayland) {
      m += std::string(": ") + wayland;
    } else if (display && *display) {
      m += std::string(": ") + display;
    }
    return fail(m);
  }

  rt_ = std::make_unique<runtime::Runtime>();
  runtime::Runtime::set_global(rt_.get());
  rt_->set_main_executor(&main_);
  handle_ = std::make_shared<GtkAppHandle>(*rt_, ctx_.config.identifier);

  // The web views keep their data (cookies, local storage) from run to run.
  auto data = handle_->webview_data_dir();
  if (!data) return fail("no folder for the web view data: " + data.error());
  std::filesystem::path cache = *data / "cache";
  if (auto r = make_dir(*data); !r) return r;
  session_ = webkit_network_session_new(data->c_str(), cache.c_str());
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session_),
                                               (*data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  connect_downloads(session_);

  target_.app = handle_;

  WebKitWebContext* web = webkit_web_context_get_default();
  if (auto dir = bridge_extension_dir(ctx_.package.package_name)) {
    webkit_web_context_set_web_process_extensions_directory(web, dir->c_str());
  }
  register_asset_scheme(web, &ctx_);
  register_ipc_scheme(web, &target_);

  install_core_commands(ctx_, plugins_, *rt_);

  bridge::EventHub::instance().set_delivery(
      [this](const std::string& view, const std::string& event, const bridge::Json& payload) {
        deliver_event(view, event, payload);
      },
      &main_);

  // No single-instance behaviour: each start is its own process.
  app_ = gtk_application_new(ctx_.config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  return {};
}

void GtkApp::on_activate(GtkApplication*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (app->activated_) return;
  app->activated_ = true;
  if (!app->setup_) return;
  try {
    auto r = app->setup_(*app);
    if (!r) die("error while running the setup step: " + r.error(), 101);
  } catch (const std::exception& e) {
    die(std::string("error while running the setup step: ") + e.what(), 101);
  }
}

void GtkApp::run() {
  // The program takes no command-line options; GApplication sees none.
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void report_escaped(const char* where, const char* what) noexcept {
  const char* program = g_app ? g_app->context().package.package_name.c_str() : "";
  std::fprintf(stderr, "%s: %s: %s\n", program, where, what);
}

WebViewInfo* webview_info(WebKitWebView* view) {
  return static_cast<WebViewInfo*>(g_object_get_data(G_OBJECT(view), WEBVIEW_INFO_KEY));
}

std::shared_ptr<bridge::AppHandle> app_handle() { return g_app ? g_app->handle() : nullptr; }

}  // namespace tavu::gtk

namespace tavu::app {

using gtk::g_app;
using gtk::GtkApp;

Builder& Builder::plugin(PluginRegistration p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(bridge::Dispatcher d) {
  dispatch_ = d;
  return *this;
}

Builder& Builder::setup(SetupStep s) {
  setup_ = s;
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(ApplicationContext context) {
  if (g_app) return fail("the application is already built");
  auto app = std::make_unique<GtkApp>(std::move(context), dispatch_, setup_, std::move(plugins_));
  if (auto r = app->init(); !r) return std::move(r).take_error();
  g_app = app.get();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace tavu::app
