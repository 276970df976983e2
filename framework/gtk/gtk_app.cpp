// The GTK 4 / WebKitGTK 6.0 backend: the application and its main loop, the
// main-thread executor, windows and web views, the asset origin
// (tavu://localhost/) and the command bridge (ipc://localhost/<command>).
#include <gdk/x11/gdkx.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "framework/os/memory.hpp"
#include "framework/assets/asset_table.hpp"
#include "framework/bridge/events.hpp"
#include "framework/app/application.hpp"
#include "framework/gtk/gtk_internal.hpp"
#include "framework/gtk/window_commands.hpp"
#include "framework/os/paths.hpp"
#include "framework/page/scripts.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::generated {
std::string_view ipc_page_script();
}

namespace tavu::shell {

namespace {

using gtk::WebViewInfo;
using gtk::webview_info;

constexpr const char* ASSET_SCHEME = "tavu";
constexpr const char* ASSET_ORIGIN = "tavu://localhost";
constexpr const char* ASSET_BASE = "tavu://localhost/";
constexpr const char* IPC_SCHEME = "ipc";
constexpr const char* IPC_BASE = "ipc://localhost/";
constexpr const char* STATUS_HEADER = "X-Tavu-Status";
constexpr const char* LENGTH_HEADER = "X-Tavu-Length";
constexpr const char* INFO_KEY = "tavu-webview-info";
constexpr const char* CHANNEL_CALL = "tavu-call";
constexpr const char* CHANNEL_ANSWER = "tavu-answer";
constexpr const char* BRIDGE_EXTENSION = "libtavu-bridge-ext.so";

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
    if (std::filesystem::exists(c / BRIDGE_EXTENSION, ec)) return c.string();
  }
  return std::nullopt;
}

// ---- main-thread executor

class MainExecutor final : public Executor {
 public:
  void post(std::function<void()> fn) override {
    // Always queued, also from the main thread itself: a posted function
    // never runs inside its poster.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
};

class GtkWindowImpl;
class GtkApp;

GtkApp* g_app = nullptr;
std::vector<PluginRegistration> g_plugins;

// ---- windows

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string label() const override { return label_; }

  Result<void> navigate(const std::string& url) override {
    if (!alive()) return fail("window `" + label_ + "` is closed");
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  Result<void> set_title(const std::string& title) override {
    if (!alive()) return fail("window `" + label_ + "` is closed");
    gtk_window_set_title(window_, title.c_str());
    return {};
  }
  Result<void> show() override {
    if (!alive()) return fail("window `" + label_ + "` is closed");
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    return {};
  }
  Result<void> unminimize() override {
    if (!alive()) return fail("window `" + label_ + "` is closed");
    gtk_window_unminimize(window_);
    return {};
  }
  Result<void> set_focus() override {
    if (!alive()) return fail("window `" + label_ + "` is closed");
    gtk_window_present(window_);
    return {};
  }

  bool alive() const { return window_ != nullptr; }
  void closed() {
    window_ = nullptr;
    view_ = nullptr;
  }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// ---- the application handle

class GtkAppHandle final : public AppHandle {
 public:
  GtkAppHandle(Runtime& rt, std::string identifier) : rt_(rt), identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> app_data_dir() override {
    auto base = os::data_home();
    if (!base) return base;
    return *base / identifier_;
  }
  Result<std::filesystem::path> download_dir() override { return os::downloads_folder(); }
  Result<std::filesystem::path> webview_data_dir() override { return app_data_dir(); }

  void emit(const std::string& event, const Json& payload) override {
    EventHub::instance().emit(event, payload);
  }

  std::shared_ptr<Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSpec& window_spec) override;
  [[noreturn]] void restart() override;
  Runtime& runtime() override { return rt_; }

 private:
  Runtime& rt_;
  std::string identifier_;
};

// ---- the application

class GtkApp final : public Application, public AppSetup {
 public:
  GtkApp(ApplicationContext ctx, Dispatcher dispatch, SetupStep setup)
      : ctx_(std::move(ctx)), dispatch_(dispatch), setup_(setup) {}

  Result<void> init();
  [[noreturn]] void run() override;

  // AppSetup
  const ApplicationContext& context() const override { return ctx_; }
  Result<std::unique_ptr<WindowBuilder>> window_builder(
      const WindowConfiguration& config) override;

  Result<std::shared_ptr<GtkWindowImpl>> make_window(const WindowConfiguration& config,
                                                     bool local_pages, DownloadHandler downloads);
  std::shared_ptr<GtkWindowImpl> find_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  WebKitWebView* find_view(const std::string& webview_label) {
    auto w = find_window(webview_label);
    return w ? w->view() : nullptr;
  }
  [[noreturn]] void restart();

  Runtime& runtime() { return *rt_; }
  std::shared_ptr<GtkAppHandle> handle() { return handle_; }
  WebKitNetworkSession* session() { return session_; }

 private:
  static void on_activate(GtkApplication*, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* req, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* msg, gpointer self);
  std::optional<Caller> caller_of(WebKitWebView* view);
  void serve_asset(WebKitURISchemeRequest* req);
  void serve_ipc(WebKitURISchemeRequest* req);
  void deliver_event(const std::string& webview_label, const std::string& event,
                     const Json& payload);
  void set_default_icon(GtkWindow* window);

  ApplicationContext ctx_;
  Dispatcher dispatch_;
  SetupStep setup_;
  std::unique_ptr<Runtime> rt_;
  MainExecutor main_;
  std::shared_ptr<GtkAppHandle> handle_;
  GtkApplication* app_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  bool activated_ = false;
};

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

  rt_ = std::make_unique<Runtime>();
  Runtime::set_global(rt_.get());
  rt_->set_main_executor(&main_);
  handle_ = std::make_shared<GtkAppHandle>(*rt_, ctx_.config.identifier);

  // The web views keep their data (cookies, local storage) from run to run.
  auto data = handle_->webview_data_dir();
  if (!data) return fail("no folder for the web view data: " + data.error());
  std::filesystem::path cache = *data / "cache";
  if (auto r = make_dir(*data); !r) return r;
  session_ = webkit_network_session_new(data->c_str(), cache.c_str());
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session_), (*data / "cookies.sqlite").c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  gtk::connect_downloads(session_);

  WebKitWebContext* web = webkit_web_context_get_default();
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(sec, IPC_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, IPC_SCHEME);
  if (auto dir = bridge_extension_dir(ctx_.package.package_name)) {
    webkit_web_context_set_web_process_extensions_directory(web, dir->c_str());
  }
  webkit_web_context_register_uri_scheme(web, ASSET_SCHEME, on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web, IPC_SCHEME, on_ipc_request, this, nullptr);

  install_core_commands(ctx_, g_plugins, *rt_);

  EventHub::instance().set_delivery(
      [this](const std::string& view, const std::string& event, const Json& payload) {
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
  auto r = app->setup_(*app);
  if (!r) die("error while running the setup step: " + r.error(), 101);
}

void GtkApp::run() {
  // The program takes no command-line options; GApplication sees none.
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// ---- windows and web views

class GtkWindowBuilder final : public WindowBuilder {
 public:
  GtkWindowBuilder(GtkApp& app, WindowConfiguration config)
      : app_(app), config_(std::move(config)) {}
  void set_download_handler(DownloadHandler handler) override { downloads_ = std::move(handler); }
  Result<std::shared_ptr<Window>> build() override {
    auto w = app_.make_window(config_, true, downloads_);
    if (!w) return std::move(w).take_error();
    return std::shared_ptr<Window>(std::move(w).value());
  }

 private:
  GtkApp& app_;
  WindowConfiguration config_;
  DownloadHandler downloads_;
};

Result<std::unique_ptr<WindowBuilder>> GtkApp::window_builder(
    const WindowConfiguration& config) {
  if (config.label.empty()) return fail("a window needs a label");
  return std::unique_ptr<WindowBuilder>(new GtkWindowBuilder(*this, config));
}

bool is_outside_address(const std::string& url) {
  auto colon = url.find(':');
  auto slash = url.find('/');
  return colon != std::string::npos && (slash == std::string::npos || colon < slash);
}

WebKitUserContentManager* local_content_manager() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* const allow[] = {"tavu://localhost/*", nullptr};
  auto add = [&](std::string_view source) {
    if (source.empty()) return;
    std::string text(source);
    WebKitUserScript* s = webkit_user_script_new(
        text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  add(generated::ipc_page_script());
  add(page::drag_region_script());
  for (const auto& p : g_plugins) add(p.page_script);
  return ucm;
}

void keep_zoom(WebKitWebView* view, GParamSpec*, gpointer) {
  // No zoom shortcut or gesture changes the page's zoom.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

Result<std::shared_ptr<GtkWindowImpl>> GtkApp::make_window(
    const WindowConfiguration& config, bool local_pages, DownloadHandler downloads) {
  if (windows_.count(config.label)) {
    return fail("a window with the label `" + config.label + "` already exists");
  }
  WebKitUserContentManager* ucm =
      local_pages ? local_content_manager() : webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);

  auto* info = new WebViewInfo{config.label, config.label, local_pages, std::move(downloads)};
  if (local_pages) g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_object_set_data_full(G_OBJECT(view), INFO_KEY, info,
                         [](gpointer p) { delete static_cast<WebViewInfo*>(p); });

  WebKitSettings* s = webkit_web_view_get_settings(view);
#ifdef NDEBUG
  bool devtools = config.devtools.value_or(false);
#else
  bool devtools = config.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(s, devtools);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  if (config.user_agent) webkit_settings_set_user_agent(s, config.user_agent->c_str());
  if (!config.zoom_hotkeys_enabled) g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom), nullptr);

  GtkWidget* win = gtk_application_window_new(app_);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_deletable(w, config.closable);
  if (config.maximized) gtk_window_maximize(w);
  if (config.fullscreen) gtk_window_fullscreen(w);
  // GTK 4 has no geometry hints: the view's size request is the window's minimum.
  if (config.min_width || config.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(config.min_width.value_or(-1)),
                                static_cast<int>(config.min_height.value_or(-1)));
  }
  gtk_window_set_child(w, GTK_WIDGET(view));
  set_default_icon(w);

  auto impl = std::make_shared<GtkWindowImpl>(config.label, w, view);
  windows_[config.label] = impl;
  struct Closed {
    GtkApp* app;
    std::string label;
  };
  g_signal_connect_data(
      win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto* c = static_cast<Closed*>(p);
        auto it = c->app->windows_.find(c->label);
        if (it != c->app->windows_.end()) {
          it->second->closed();
          c->app->windows_.erase(it);
        }
        EventHub::instance().forget_webview(c->label);
      }),
      new Closed{this, config.label},
      [](gpointer p, GClosure*) { delete static_cast<Closed*>(p); }, GConnectFlags(0));

  std::string uri = config.url;
  if (!is_outside_address(uri)) {
    while (!uri.empty() && uri.front() == '/') uri.erase(0, 1);
    uri = ASSET_BASE + uri;
  }
  webkit_web_view_load_uri(view, uri.c_str());
  if (config.visible) gtk_window_present(w);
  if (!config.focus) gtk_widget_set_can_focus(win, config.focusable);
  return impl;
}

// The RGBA default icon as the X11 window icon; other displays take the
// icon of the desktop entry.
void GtkApp::set_default_icon(GtkWindow* window) {
  if (!ctx_.default_window_icon) return;
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     const auto& icon = *app->ctx_.default_window_icon;
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
                     if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
                     Display* dpy = GDK_SURFACE_XDISPLAY(surface);
                     ::Window xid = gdk_x11_surface_get_xid(surface);
                     std::vector<unsigned long> data;
                     data.reserve(2 + size_t(icon.width) * icon.height);
                     data.push_back(icon.width);
                     data.push_back(icon.height);
                     const auto* px = reinterpret_cast<const unsigned char*>(icon.rgba.data());
                     for (size_t i = 0; i < size_t(icon.width) * icon.height; ++i) {
                       const unsigned char* p = px + i * 4;
                       data.push_back((unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 |
                                      (unsigned long)p[1] << 8 | p[2]);
                     }
                     Atom prop = XInternAtom(dpy, "_NET_WM_ICON", False);
                     XChangeProperty(dpy, xid, prop, XA_CARDINAL, 32, PropModeReplace,
                                     reinterpret_cast<unsigned char*>(data.data()),
                                     static_cast<int>(data.size()));
                   }),
                   this);
}

// ---- the asset origin

GInputStream* stream_of(std::string&& bytes, gint64* length) {
  auto* owned = new std::string(std::move(bytes));
  *length = static_cast<gint64>(owned->size());
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); },
                                         owned);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  g_bytes_unref(b);
  return s;
}

void finish_error(WebKitURISchemeRequest* req, int code, const std::string& message) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

bool starts_with(const char* s, const char* prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void GtkApp::on_asset_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<GtkApp*>(self)->serve_asset(req);
}

void GtkApp::serve_asset(WebKitURISchemeRequest* req) {
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  if (!starts_with(uri, ASSET_BASE)) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto asset = assets::serve_asset(ctx_.assets, path && *path ? path : "/",
                                   ctx_.config.app.security.csp);
  if (!asset) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, asset.error());
    return;
  }
  gint64 length = 0;
  GInputStream* body = stream_of(std::move(asset->body), &length);
  WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(body, length);
  g_object_unref(body);
  webkit_uri_scheme_response_set_status(res, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(res, asset->content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers; WebKit's own MIME type is separate.
  soup_message_headers_append(h, "Content-Type", asset->content_type.c_str());
  if (asset->csp) soup_message_headers_append(h, "Content-Security-Policy", asset->csp->c_str());
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, res);
  g_object_unref(res);
}

// ---- the command bridge

// Answers one bridge request; the request is finished on the main thread.
class SchemeSink final : public AnswerSink {
 public:
  explicit SchemeSink(WebKitURISchemeRequest* req)
      : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  ~SchemeSink() override {
    // The last copy of a responder may go away on a worker thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        req_, nullptr);
  }
  void deliver(Answer a) override {
    struct Job {
      WebKitURISchemeRequest* req;
      Answer answer;
    };
    auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_)), std::move(a)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          finish(j->req, std::move(j->answer));
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer p) {
          auto* j = static_cast<Job*>(p);
          g_object_unref(j->req);
          delete j;
        });
  }

  static void respond(WebKitURISchemeRequest* req, bool ok, const char* type, std::string body,
                      bool announce_length) {
    size_t size = body.size();
    gint64 length = 0;
    GInputStream* s = stream_of(std::move(body), &length);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(s, length);
    g_object_unref(s);
    webkit_uri_scheme_response_set_status(res, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(res, type);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", type);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", ASSET_ORIGIN);
    soup_message_headers_append(h, "Access-Control-Expose-Headers",
                                announce_length ? "X-Tavu-Status, X-Tavu-Length" : "X-Tavu-Status");
    soup_message_headers_append(h, "Cache-Control", "no-store");
    soup_message_headers_append(h, STATUS_HEADER, ok ? "ok" : "error");
    if (announce_length) soup_message_headers_append(h, LENGTH_HEADER, std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(res, h);
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
  }

  static void finish(WebKitURISchemeRequest* req, Answer a) {
    auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
    switch (a.kind) {
      case Answer::Kind::json:
        respond(req, true, "application/json", dump(a.json), false);
        break;
      case Answer::Kind::bytes:
        respond(req, true, "application/octet-stream", std::move(a.bytes), true);
        break;
      case Answer::Kind::rejection:
        respond(req, false, "application/json", dump(a.json), false);
        break;
    }
  }

 private:
  WebKitURISchemeRequest* req_;
};

Result<Bytes> read_body(GInputStream* in) {
  Bytes out;
  if (!in) return out;
  size_t used = 0;
  out.resize(1 << 16);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    GError* e = nullptr;
    gssize n = g_input_stream_read(in, out.data() + used, out.size() - used, nullptr, &e);
    if (n < 0) {
      std::string m = e ? e->message : "read error";
      if (e) g_error_free(e);
      return fail(m);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

void GtkApp::on_ipc_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<GtkApp*>(self)->serve_ipc(req);
}

void GtkApp::serve_ipc(WebKitURISchemeRequest* req) {
  auto refuse = [&](const std::string& why) {
    SchemeSink::respond(req, false, "application/json", Json(why).dump(), false);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::string name;
  if (path && *path == '/') {
    char* decoded = g_uri_unescape_string(path + 1, nullptr);
    if (decoded) name = decoded;
    g_free(decoded);
  }

  // The caller: one of our web views, a page of ours or an outside one, and
  // no other origin speaking for it.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  WebViewInfo* info = view ? webview_info(view) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (!starts_with(uri, IPC_BASE) || !info || (origin && std::strcmp(origin, ASSET_ORIGIN) != 0) ||
      !method || std::strcmp(method, "POST") != 0) {
    refuse(not_allowed_message(name));
    return;
  }
  auto caller = caller_of(view);

  auto body = read_body(webkit_uri_scheme_request_get_http_body(req));
  if (!body) {
    refuse("the call's body could not be read: " + body.error());
    return;
  }

  CommandCall call;
  call.name = std::move(name);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  if (type && std::strcmp(type, "application/octet-stream") == 0) {
    RawBody raw;
    raw.body = std::move(body).value();
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) {
      std::string key = k;
      for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
      if (key.starts_with("x-")) raw.headers.emplace_back(std::move(key), v);
    }
    call.args = std::move(raw);
  } else if (body->empty()) {
    call.args = Json::object();
  } else {
    // Text that is not JSON reaches the dispatcher as a string: a command that
    // reads no key answers all the same, the others name the key.
    Json args = Json::parse(*body, nullptr, false);
    call.args = args.is_discarded() ? Json(std::move(body).value()) : std::move(args);
  }
  call.caller = std::move(*caller);
  call.app = handle_;
  call.responder = Responder(std::make_shared<SchemeSink>(req));
  handle_invoke(std::move(call), dispatch_);
}

std::optional<Caller> GtkApp::caller_of(WebKitWebView* view) {
  WebViewInfo* info = view ? webview_info(view) : nullptr;
  if (!info) return std::nullopt;
  const char* page = webkit_web_view_get_uri(view);
  Caller c;
  c.window_label = info->window_label;
  c.webview_label = info->webview_label;
  c.page_url = page ? page : "";
  c.local = info->local_pages && starts_with(page, ASSET_BASE);
  return c;
}

// ---- the fast channel: user messages from the web-process extension

// Answers one channel call by replying to its message (main thread).
class ChannelSink final : public AnswerSink {
 public:
  explicit ChannelSink(WebKitUserMessage* msg) : msg_(WEBKIT_USER_MESSAGE(g_object_ref(msg))) {}
  ~ChannelSink() override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        msg_, nullptr);
  }
  void deliver(Answer a) override {
    struct Job {
      WebKitUserMessage* msg;
      Answer answer;
    };
    auto* job = new Job{WEBKIT_USER_MESSAGE(g_object_ref(msg_)), std::move(a)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          reply(j->msg, std::move(j->answer));
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer p) {
          auto* j = static_cast<Job*>(p);
          g_object_unref(j->msg);
          delete j;
        });
  }

  static void reply_json(WebKitUserMessage* msg, bool ok, const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    GVariant* params = g_variant_new("(bsbt)", ok, text.c_str(), FALSE, guint64{0});
    webkit_user_message_send_reply(msg, webkit_user_message_new(CHANNEL_ANSWER, params));
  }

  static void reply(WebKitUserMessage* msg, Answer a) {
    if (a.kind != Answer::Kind::bytes) {
      reply_json(msg, a.kind == Answer::Kind::json, a.json);
      return;
    }
    int fd = memfd_create("tavu-answer", MFD_CLOEXEC);
    size_t done = 0;
    while (fd >= 0 && done < a.bytes.size()) {
      ssize_t n = write(fd, a.bytes.data() + done, a.bytes.size() - done);
      if (n <= 0) {
        close(fd);
        fd = -1;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (fd < 0) {
      reply_json(msg, false, Json("the answer's bytes could not be passed on: " +
                                  os::os_error_text(errno)));
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    GVariant* params = g_variant_new("(bsbt)", TRUE, "", TRUE, guint64(a.bytes.size()));
    webkit_user_message_send_reply(msg, webkit_user_message_new_with_fd_list(CHANNEL_ANSWER, params, fds));
    g_object_unref(fds);
  }

 private:
  WebKitUserMessage* msg_;
};

Result<Bytes> read_fd(int fd, guint64 size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(os::os_error_text(errno));
  if (static_cast<guint64>(st.st_size) < size) return fail("the call's bytes are incomplete");
  Bytes out;
  out.reserve(size);
  os::advise_huge_pages(out.data(), size);
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return fail("the call's bytes could not be read: " + os::os_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return out;
}

gboolean GtkApp::on_user_message(WebKitWebView* view, WebKitUserMessage* msg, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (std::strcmp(webkit_user_message_get_name(msg), CHANNEL_CALL) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(msg);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssbt)"))) {
    ChannelSink::reply_json(msg, false, Json("malformed call"));
    return TRUE;
  }
  const char *name, *text;
  gboolean raw;
  guint64 size;
  g_variant_get(params, "(&s&sbt)", &name, &text, &raw, &size);

  // The same checks as the bridge scheme: one of our views, and the page's
  // own address decides whether it is local.
  auto caller = app->caller_of(view);
  if (!caller) {
    ChannelSink::reply_json(msg, false, Json(not_allowed_message(name)));
    return TRUE;
  }
  CommandCall call;
  call.name = name;
  if (raw) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(msg);
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    if (fd < 0) {
      ChannelSink::reply_json(msg, false, Json("the call's bytes are missing"));
      return TRUE;
    }
    auto bytes = read_fd(fd, size);
    close(fd);
    if (!bytes) {
      ChannelSink::reply_json(msg, false, Json(bytes.error()));
      return TRUE;
    }
    RawBody body;
    body.body = std::move(bytes).value();
    Json headers = Json::parse(text, nullptr, false);
    if (headers.is_object()) {
      for (auto& [k, v] : headers.items()) {
        std::string key = k;
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        if (key.starts_with("x-") && v.is_string()) body.headers.emplace_back(key, v.get<std::string>());
      }
    }
    call.args = std::move(body);
  } else if (*text == '\0') {
    call.args = Json::object();
  } else {
    Json args = Json::parse(text, nullptr, false);
    call.args = args.is_discarded() ? Json(text) : std::move(args);
  }
  call.caller = std::move(*caller);
  call.app = app->handle_;
  call.responder = Responder(std::make_shared<ChannelSink>(msg));
  handle_invoke(std::move(call), app->dispatch_);
  return TRUE;
}

// ---- events

void GtkApp::deliver_event(const std::string& webview_label, const std::string& event,
                           const Json& payload) {
  WebKitWebView* view = find_view(webview_label);
  if (!view) return;
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert(&d, "event", "s", event.c_str());
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  g_variant_dict_insert(&d, "payload", "s", text.c_str());
  static const char BODY[] =
      "const ipc = window.__TAVU_IPC__; if (ipc) ipc.deliver(event, payload);";
  webkit_web_view_call_async_javascript_function(view, BODY, -1, g_variant_dict_end(&d), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// ---- restart

void GtkApp::restart() {
  // The loop's clean-up: close the windows so the web views let go of their
  // data, then start the program again in this process.
  for (auto& [label, w] : std::map(windows_)) {
    if (w->alive()) gtk_window_destroy(w->gtk_window());
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::fflush(stdout);
  std::fflush(stderr);

  std::vector<std::string> args;
  {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string a;
    while (std::getline(f, a, '\0')) args.push_back(a);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(ctx_.package.package_name.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  // The new process could not be started; this one ends all the same.
  std::fprintf(stderr, "restart failed: %s\n", os::os_error_text(errno).c_str());
  std::_Exit(0);
}

std::shared_ptr<Window> GtkAppHandle::get_window(const std::string& label) {
  return g_app ? g_app->find_window(label) : nullptr;
}

Result<std::shared_ptr<Window>> GtkAppHandle::create_window(const WindowSpec& window_spec) {
  if (!g_app) return fail("the application is not running");
  WindowConfiguration c;
  c.label = window_spec.label;
  c.url = window_spec.url;
  c.title = window_spec.title;
  c.width = window_spec.width;
  c.height = window_spec.height;
  if (window_spec.min_width > 0) c.min_width = window_spec.min_width;
  if (window_spec.min_height > 0) c.min_height = window_spec.min_height;
  // Outside pages get a content manager of their own, without the bridge.
  auto w = g_app->make_window(c, false, nullptr);
  if (!w) return std::move(w).take_error();
  return std::shared_ptr<Window>(std::move(w).value());
}

void GtkAppHandle::restart() {
  if (g_app) g_app->restart();
  std::_Exit(0);
}

}  // namespace

// ---- public entry points

namespace gtk {

WebViewInfo* webview_info(WebKitWebView* view) {
  return static_cast<WebViewInfo*>(g_object_get_data(G_OBJECT(view), INFO_KEY));
}

WebKitNetworkSession* network_session() { return g_app ? g_app->session() : nullptr; }

std::shared_ptr<AppHandle> app_handle() { return g_app ? g_app->handle() : nullptr; }

}  // namespace gtk

Builder& Builder::plugin(PluginRegistration p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::invoke_handler(Dispatcher d) {
  dispatch_ = d;
  return *this;
}

Builder& Builder::setup(SetupStep s) {
  setup_ = s;
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(ApplicationContext context) {
  if (g_app) return fail("the application is already built");
  g_plugins = std::move(plugins_);
  auto app = std::make_unique<GtkApp>(std::move(context), dispatch_, setup_);
  if (auto r = app->init(); !r) return std::move(r).take_error();
  g_app = app.get();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace tavu::shell

namespace tavu::shell {

std::optional<WindowMetrics> window_metrics(const std::string& label) {
  if (!g_app) return std::nullopt;
  auto w = g_app->find_window(label);
  if (!w || !w->alive()) return std::nullopt;
  WindowMetrics m;
  m.width = gtk_widget_get_width(GTK_WIDGET(w->view()));
  m.height = gtk_widget_get_height(GTK_WIDGET(w->view()));
  gtk_widget_measure(GTK_WIDGET(w->gtk_window()), GTK_ORIENTATION_HORIZONTAL, -1, &m.min_width,
                     nullptr, nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(w->gtk_window()), GTK_ORIENTATION_VERTICAL, -1, &m.min_height,
                     nullptr, nullptr, nullptr);
  return m;
}

void request_window_size(const std::string& label, int width, int height) {
  if (!g_app) return;
  auto w = g_app->find_window(label);
  if (w && w->alive()) gtk_window_set_default_size(w->gtk_window(), width, height);
}

}  // namespace tavu::shell
