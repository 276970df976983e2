// Windows and their web views: the main window with the local pages and the
// bridge, outside windows without them; events from native code to a page.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include "framework/bridge/events.hpp"
#include "framework/bridge/wire.hpp"
#include "framework/gtk/backend.hpp"
#include "framework/page/scripts.hpp"
#include "framework/text/json_text.hpp"

namespace tavu::generated {
// Source of the bridge's page script, injected first into local pages.
std::string_view ipc_page_script();
}

namespace tavu::gtk {

namespace {

// Builder for windows configured by the application. It keeps a copy of the configuration and an
// optional download handler, and build makes a window with local pages and the bridge.
class GtkWindowBuilder final : public app::WindowBuilder {
 public:
  GtkWindowBuilder(GtkApp& app, app::WindowConfiguration config)
      : app_(app), config_(std::move(config)) {}
  void set_download_handler(app::DownloadHandler handler) override {
    downloads_ = std::move(handler);
  }
  Result<std::shared_ptr<bridge::Window>> build() override {
    // Fails as make_window does, for example on a label that is already in use.
    auto w = app_.make_window(config_, true, downloads_);
    if (!w) return std::move(w).take_error();
    return std::shared_ptr<bridge::Window>(std::move(w).value());
  }

 private:
  GtkApp& app_;
  app::WindowConfiguration config_;
  app::DownloadHandler downloads_;
};

bool is_outside_address(const std::string& url) {
  auto colon = url.find(':');
  auto slash = url.find('/');
  return colon != std::string::npos && (slash == std::string::npos || colon < slash);
}

WebKitUserContentManager* local_content_manager(
    const std::vector<app::PluginRegistration>& plugins) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Scripts run only in pages whose address is the asset base followed by anything.
  const std::string pages = std::string(bridge::wire::ASSET_BASE) + "*";
  const char* const allow[] = {pages.c_str(), nullptr};
  auto add = [&](std::string_view source) {
    if (source.empty()) return;
    std::string text(source);
    WebKitUserScript* s =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  // Order of injection: the bridge script, the drag-region script, then each plugin's script in
  // registration order; empty sources are skipped.
  add(generated::ipc_page_script());
  add(page::drag_region_script());
  for (const auto& p : plugins) add(p.page_script);
  return ucm;
}

// The title follows the page only once its load is committed: an address
// still loading shows nothing of its own yet.
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  // Only the committed stage matters, and nothing happens once the application is gone.
  if (event != WEBKIT_LOAD_COMMITTED || !g_app) return;
  guarded("load-changed", [&] {
    auto* info = webview_info(view);
    auto w = info ? g_app->find_window(info->window_label) : nullptr;
    const char* uri = webkit_web_view_get_uri(view);
    // The view must still be the window's own, because the label may now belong to a newer window
    // with another view.
    if (w && w->view() == view && uri) w->page_shown(uri);
  });
}

// Whether the view is still the one of an open window of ours.
bool in_open_window(WebKitWebView* view) {
  auto* info = webview_info(view);
  auto w = info && g_app ? g_app->find_window(info->window_label) : nullptr;
  return w && w->view() == view;
}

// Dialogs a page opens. WebKit's print dialog runs a loop of its own and the
// printing goes on after it, both using the view: the user may close the
// window meanwhile, so the view lives as long as the print operation (it is
// freed with it), and the document can still be printed. A view whose window
// is gone opens no new dialog: each is ended at once.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) noexcept {
  // A view without an open window has its print request taken as handled with nothing shown. For
  // an open window, FALSE lets WebKit run its own dialog.
  if (!in_open_window(view)) return TRUE;
  // Let go from the loop, not from inside WebKit's own call that ends the
  // operation.
  g_object_ref(view);
  // The weak reference fires when the operation is finalized. It schedules an idle source that
  // removes itself at once, and that source's destroy notify drops the view reference taken above.
  g_object_weak_ref(
      G_OBJECT(operation),
      +[](gpointer v, GObject*) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, v,
            g_object_unref);
      },
      view);
  return FALSE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) noexcept {
  // FALSE leaves the dialog to WebKit; a view without an open window has its dialog closed and the
  // signal marked handled.
  if (in_open_window(view)) return FALSE;
  webkit_script_dialog_close(dialog);
  return TRUE;
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                         gpointer) noexcept {
  if (in_open_window(view)) return FALSE;
  // Cancelling answers the page with no file chosen.
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

void keep_zoom(WebKitWebView* view, GParamSpec*, gpointer) noexcept {
  // No zoom shortcut or gesture changes the page's zoom.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

}  // namespace

Result<void> GtkWindowImpl::closed_error() const {
  // Each method below checks alive first, so calls made after the window closes fail with this
  // error and do not reach GTK.
  return fail("window `" + label_ + "` is closed");
}

Result<void> GtkWindowImpl::navigate(const std::string& url) {
  if (!alive()) return closed_error();
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

Result<void> GtkWindowImpl::set_title(const std::string& title) {
  if (!alive()) return closed_error();
  gtk_window_set_title(window_, title.c_str());
  return {};
}

void GtkWindowImpl::page_shown(const std::string& address) {
  // With no title rule the title stays as it was set; on a closed window nothing happens.
  if (alive() && title_rule_) gtk_window_set_title(window_, title_rule_(address).c_str());
}

Result<void> GtkWindowImpl::show() {
  if (!alive()) return closed_error();
  gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
  return {};
}

Result<void> GtkWindowImpl::unminimize() {
  if (!alive()) return closed_error();
  gtk_window_unminimize(window_);
  return {};
}

Result<void> GtkWindowImpl::set_focus() {
  if (!alive()) return closed_error();
  gtk_window_present(window_);
  return {};
}

Result<std::unique_ptr<app::WindowBuilder>> GtkApp::window_builder(
    const app::WindowConfiguration& config) {
  // Only an empty label is refused here; whether the label is already used is checked when the
  // window is built.
  if (config.label.empty()) return fail("a window needs a label");
  return std::unique_ptr<app::WindowBuilder>(new GtkWindowBuilder(*this, config));
}

Result<std::shared_ptr<GtkWindowImpl>> GtkApp::make_window(const app::WindowConfiguration& config,
                                                           bool local_pages,
                                                           app::DownloadHandler downloads) {
  // Labels are unique among open windows; a duplicate fails before anything is created.
  if (windows_.count(config.label)) {
    return fail("a window with the label `" + config.label + "` already exists");
  }
  WebKitUserContentManager* ucm =
      local_pages ? local_content_manager(plugins_) : webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_,
                                            "user-content-manager", ucm, nullptr));
  // The view holds the manager from here on.
  g_object_unref(ucm);

  // The web view and its window share the label. The info is freed with the view through the data
  // destructor.
  auto* info = new WebViewInfo{config.label, config.label, local_pages, std::move(downloads)};
  // Only views with local pages are connected to the bridge's channel.
  if (local_pages) connect_channel(view, &target_);
  g_object_set_data_full(G_OBJECT(view), WEBVIEW_INFO_KEY, info,
                         [](gpointer p) { delete static_cast<WebViewInfo*>(p); });

  WebKitSettings* s = webkit_web_view_get_settings(view);
#ifdef NDEBUG
  // Release builds keep developer tools off unless asked for; other builds turn them on unless
  // refused.
  bool devtools = config.devtools.value_or(false);
#else
  bool devtools = config.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(s, devtools);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  if (config.user_agent) webkit_settings_set_user_agent(s, config.user_agent->c_str());
  if (!config.zoom_hotkeys_enabled)
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);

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
  // Registered before the destroy handler is connected, so window_closed always finds the entry.
  windows_[config.label] = impl;
  struct Closed {
    GtkApp* app;
    std::string label;
  };
  // Closed is owned by the closure and deleted with it; on destroy it calls window_closed with the
  // label.
  g_signal_connect_data(
      win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
        auto* c = static_cast<Closed*>(p);
        guarded("window destroy", [&] { c->app->window_closed(c->label); });
      }),
      new Closed{this, config.label}, [](gpointer p, GClosure*) { delete static_cast<Closed*>(p); },
      GConnectFlags(0));

  std::string uri = config.url;
  // Local paths are resolved against the asset base: "/index.html" and "index.html" both load the
  // asset base plus "index.html".
  if (!is_outside_address(uri)) {
    while (!uri.empty() && uri.front() == '/') uri.erase(0, 1);
    uri = bridge::wire::ASSET_BASE + uri;
  }
  webkit_web_view_load_uri(view, uri.c_str());
  // An invisible window is made but not presented until show is called.
  if (config.visible) gtk_window_present(w);
  if (!config.focus) gtk_widget_set_can_focus(win, config.focusable);
  return impl;
}

// The RGBA default icon as the X11 window icon; other displays take the
// icon of the desktop entry.
void GtkApp::set_default_icon(GtkWindow* window) {
  // No icon is set when the context has no default window icon.
  if (!ctx_.default_window_icon) return;
  // The X11 window exists only once the widget is realized, so the icon is set from the realize
  // handler.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     guarded("realize", [&] { static_cast<GtkApp*>(self)->set_x11_icon(widget); });
                   }),
                   this);
}

void GtkApp::set_x11_icon(GtkWidget* widget) {
  const auto& icon = *ctx_.default_window_icon;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
  Display* dpy = GDK_SURFACE_XDISPLAY(surface);
  ::Window xid = gdk_x11_surface_get_xid(surface);
  std::vector<unsigned long> data;
  // The _NET_WM_ICON layout is width, then height, then one value per pixel. Xlib takes format-32
  // data as unsigned long, whatever the width of that type.
  data.reserve(2 + size_t(icon.width) * icon.height);
  data.push_back(icon.width);
  data.push_back(icon.height);
  const auto* px = reinterpret_cast<const unsigned char*>(icon.rgba.data());
  for (size_t i = 0; i < size_t(icon.width) * icon.height; ++i) {
    const unsigned char* p = px + i * 4;
    // RGBA bytes are repacked as ARGB: the pixel with bytes 10 20 30 FF (hex) becomes 0xFF102030.
    // icon.rgba must hold width times height times 4 bytes.
    data.push_back((unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 |
                   (unsigned long)p[1] << 8 | p[2]);
  }
  Atom prop = XInternAtom(dpy, "_NET_WM_ICON", False);
  XChangeProperty(dpy, xid, prop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void GtkApp::window_closed(const std::string& label) {
  // The window object is marked closed before it leaves the map. The event hub forgets the label
  // even when it was not in the map.
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    it->second->closed();
    windows_.erase(it);
  }
  bridge::EventHub::instance().forget_webview(label);
}

void GtkApp::deliver_event(const std::string& webview_label, const std::string& event,
                           const bridge::Json& payload) {
  WebKitWebView* view = find_view(webview_label);
  // An unknown web-view label drops the event.
  if (!view) return;
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert(&d, "event", "s", event.c_str());
  // The payload goes as JSON text inside a string argument, so the page receives text, not a
  // parsed object.
  std::string payload_text = text::json_text(payload);
  g_variant_dict_insert(&d, "payload", "s", payload_text.c_str());
  // Built once. The dictionary's event and payload entries reach the function body as named
  // arguments.
  static const std::string BODY = std::string("const ipc = window.") + bridge::wire::IPC_GLOBAL +
                                  "; if (ipc) ipc.deliver(event, payload);";
  // No cancellable and no callback, so neither the result nor any script error is looked at.
  webkit_web_view_call_async_javascript_function(view, BODY.c_str(), -1, g_variant_dict_end(&d),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::shared_ptr<bridge::Window> GtkAppHandle::get_window(const std::string& label) {
  return g_app ? g_app->find_window(label) : nullptr;
}

Result<std::shared_ptr<bridge::Window>> GtkAppHandle::create_window(
    const bridge::WindowSpec& window_spec) {
  if (!g_app) return fail("the application is not running");
  // Only the label, url, title, size and a positive minimum size come from the spec; everything
  // else keeps the configuration's defaults.
  app::WindowConfiguration c;
  c.label = window_spec.label;
  c.url = window_spec.url;
  c.title = window_spec.title;
  c.width = window_spec.width;
  c.height = window_spec.height;
  if (window_spec.min_width > 0) c.min_width = window_spec.min_width;
  if (window_spec.min_height > 0) c.min_height = window_spec.min_height;
  // Outside pages get a content manager of their own, without the bridge,
  // and the downloads handler for outside pages.
  auto w = g_app->make_window(c, false, g_app->outside_download_handler());
  if (!w) return std::move(w).take_error();
  return std::shared_ptr<bridge::Window>(std::move(w).value());
}

}  // namespace tavu::gtk

namespace tavu::app {

using gtk::g_app;

std::optional<app::WindowMetrics> window_metrics(const std::string& label) {
  // No metrics before the application runs, or for an unknown or closed window.
  if (!g_app) return std::nullopt;
  auto w = g_app->find_window(label);
  if (!w || !w->alive()) return std::nullopt;
  app::WindowMetrics m;
  // The view's size in logical pixels, unlike the physical pixels the commands answer.
  m.width = gtk_widget_get_width(GTK_WIDGET(w->view()));
  m.height = gtk_widget_get_height(GTK_WIDGET(w->view()));
  // Minimum sizes come from measuring the window with no size given for the other direction.
  gtk_widget_measure(GTK_WIDGET(w->gtk_window()), GTK_ORIENTATION_HORIZONTAL, -1, &m.min_width,
                     nullptr, nullptr, nullptr);
  gtk_widget_measure(GTK_WIDGET(w->gtk_window()), GTK_ORIENTATION_VERTICAL, -1, &m.min_height,
                     nullptr, nullptr, nullptr);
  return m;
}

void request_window_size(const std::string& label, int width, int height) {
  if (!g_app) return;
  auto w = g_app->find_window(label);
  // Only the default size is set; unknown or closed windows are ignored.
  if (w && w->alive()) gtk_window_set_default_size(w->gtk_window(), width, height);
}

}  // namespace tavu::app
