/*
 * Registers the GTK backend's window and web-view commands on the plugin router and hands the
 * router to the bridge. Each per-window command goes through add_window, which finds the target
 * with target_window, runs the query on the GTK objects, and then resolves or rejects the call's
 * responder. The target is the label argument if given, otherwise the caller's own window. Sizes
 * and positions are answered in physical pixels: logical GTK values multiplied by the integer
 * scale of the window or monitor, then rounded. Every lookup goes through the global g_app, so
 * when it is unset the commands find no windows.
 */
#include "framework/gtk/window_commands.hpp"

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/bridge/args.hpp"
#include "framework/gtk/backend.hpp"
#include "framework/plugins/router.hpp"

namespace tavu::gtk {

namespace {

using plugins::Router;

// A window of the program, found through its web view's label.
struct Found {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string label;
};

// The open windows, in the order of their labels.
std::vector<Found> all_windows() {
  // Empty while the application isn't running; windows in the map that are no longer alive are
  // left out.
  std::vector<Found> out;
  if (!gtk::g_app) return out;
  for (const auto& [label, w] : gtk::g_app->windows()) {
    if (w->alive()) out.push_back({w->gtk_window(), w->view(), label});
  }
  return out;
}

Result<Found> target_window(const bridge::CommandCall& call) {
  auto label = bridge::arg_opt_string(call, "label");
  // An error from reading the label argument rejects the call before any lookup.
  if (!label) return std::move(label).take_error();
  // An absent label falls back to the window the call came from.
  const std::string& want = label->value_or(call.caller.window_label);
  auto w = gtk::g_app ? gtk::g_app->find_window(want) : nullptr;
  if (!w || !w->alive()) return fail("window `" + want + "` not found");
  return Found{w->gtk_window(), w->view(), want};
}

// Rounds to the nearest integer with halves away from zero, so 2.5 becomes 3.
bridge::Json point(double x, double y) { return {{"x", std::lround(x)}, {"y", std::lround(y)}}; }
bridge::Json size(double w, double h) {
  return {{"width", std::lround(w)}, {"height", std::lround(h)}};
}

// GTK's integer scale of the window, for example 2 on a doubled display; every logical size here
// is multiplied by it.
int scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

// The window surface's place on the screen, in physical pixels. GTK 4 keeps
// window positions to itself; on X11 the server knows them.
std::optional<std::pair<int, int>> surface_origin(GtkWindow* w) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w));
  // A surface that is not X11, or a window not yet realized, gives no origin, and callers then use
  // 0,0.
  if (!s || !GDK_IS_X11_SURFACE(s)) return std::nullopt;
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(s));
  ::Window xid = gdk_x11_surface_get_xid(s);
  int x = 0, y = 0;
  ::Window child;
  // Translating the surface's own 0,0 into root-window coordinates gives its top-left corner on
  // the screen.
  if (!XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

bridge::Json monitor_json(GdkMonitor* m) {
  // A missing monitor answers null.
  if (!m) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* connector = gdk_monitor_get_connector(m);
  const char* model = gdk_monitor_get_model(m);
  // The connector name is preferred, then the model; the name is null when neither is known.
  bridge::Json name = connector ? bridge::Json(connector)
                      : model   ? bridge::Json(model)
                                : bridge::Json(nullptr);
  // The geometry is logical: a monitor at 1920,0 sized 1280x720 with scale 2 is reported at 3840,0
  // with size 2560x1440.
  bridge::Json position = point(g.x * scale, g.y * scale);
  bridge::Json dims = size(g.width * scale, g.height * scale);
  // workArea repeats the full monitor geometry.
  return {{"name", name},
          {"position", position},
          {"size", dims},
          {"workArea", {{"position", position}, {"size", dims}}},
          {"scaleFactor", scale}};
}

// Monitors in the display's list order; primary_monitor takes the first of them.
std::vector<GdkMonitor*> monitors() {
  std::vector<GdkMonitor*> out;
  GListModel* list = gdk_display_get_monitors(gdk_display_get_default());
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* m = GDK_MONITOR(g_list_model_get_item(list, i));
    out.push_back(m);
    g_object_unref(m);  // the list keeps it
  }
  return out;
}

GdkToplevelState toplevel_state(GtkWindow* w) {
  GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w));
  // A window with no toplevel surface yet reports no state bits, so it is not minimized.
  return s && GDK_IS_TOPLEVEL(s) ? gdk_toplevel_get_state(GDK_TOPLEVEL(s)) : GdkToplevelState(0);
}

// A command on one window, answered at once.
void add_window(Router& r, const char* name,
                std::function<Result<bridge::Json>(const Found&, const bridge::CommandCall&)> fn,
                const char* area = "window") {
  // The scope argument is not used here. A missing window or a failing fn rejects the call with
  // the error text; otherwise fn's value resolves it.
  r.add(area, name, [fn = std::move(fn)](bridge::CommandCall call, acl::CommandScope) {
    auto w = target_window(call);
    if (!w) return call.responder.reject(bridge::Json(w.error()));
    auto answer = fn(*w, call);
    if (!answer) return call.responder.reject(bridge::Json(answer.error()));
    call.responder.resolve(std::move(answer).value());
  });
}

// Wraps a yes/no query on the GtkWindow as a window command that answers a JSON boolean.
void add_window_flag(Router& r, const char* name, std::function<bool(GtkWindow*)> fn) {
  add_window(
      r, name,
      [fn = std::move(fn)](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
        return bridge::Json(fn(f.window));
      });
}

// Answers "dark" when the application prefers the dark theme or the theme name ends in "-dark" or
// ":dark". "Adwaita-dark" gives dark; "Adwaita" without the preference gives light.
std::string theme_name() {
  GtkSettings* s = gtk_settings_get_default();
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  std::string t = theme ? theme : "";
  g_free(theme);
  return dark || t.ends_with("-dark") || t.ends_with(":dark") ? "dark" : "light";
}

void register_window_commands(Router& r) {
  // Labels of the open windows in label order, as a JSON array of strings.
  r.add("window", "get_all_windows", [](bridge::CommandCall call, acl::CommandScope) {
    bridge::Json labels = bridge::Json::array();
    for (const auto& f : all_windows()) labels.push_back(f.label);
    call.responder.resolve(labels);
  });
  add_window(r, "scale_factor",
             [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
               // Answered as a double, although GTK's scale is a whole number.
               return bridge::Json(static_cast<double>(scale_of(f.window)));
             });
  // Inner and outer position both answer the surface's screen origin, and 0,0 where it is unknown.
  auto position = [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
    auto o = surface_origin(f.window);
    return o ? point(o->first, o->second) : point(0, 0);
  };
  add_window(r, "inner_position", position);
  add_window(r, "outer_position", position);
  add_window(r, "inner_size",
             [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
               int s = scale_of(f.window);
               GtkWidget* v = GTK_WIDGET(f.view);
               // The web view's area: at scale 2, a 640x480 view answers 1280x960.
               return size(gtk_widget_get_width(v) * s, gtk_widget_get_height(v) * s);
             });
  add_window(r, "outer_size",
             [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
               int s = scale_of(f.window);
               GtkWidget* w = GTK_WIDGET(f.window);
               // Measured on the window widget instead of the view.
               return size(gtk_widget_get_width(w) * s, gtk_widget_get_height(w) * s);
             });
  add_window_flag(r, "is_fullscreen", [](GtkWindow* w) { return gtk_window_is_fullscreen(w); });
  add_window_flag(r, "is_minimized", [](GtkWindow* w) {
    // Read from the surface's state bits, since GtkWindow has no minimized query.
    return (toplevel_state(w) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  });
  add_window_flag(r, "is_maximized", [](GtkWindow* w) { return gtk_window_is_maximized(w); });
  add_window_flag(r, "is_focused", [](GtkWindow* w) { return gtk_window_is_active(w); });
  add_window_flag(r, "is_decorated", [](GtkWindow* w) { return gtk_window_get_decorated(w); });
  add_window_flag(r, "is_resizable", [](GtkWindow* w) { return gtk_window_get_resizable(w); });
  // Maximizable follows resizable, the same flag internal_toggle_maximize checks.
  add_window_flag(r, "is_maximizable", [](GtkWindow* w) { return gtk_window_get_resizable(w); });
  // Fixed answers with no GTK query behind them; is_always_on_top likewise always answers false.
  add_window_flag(r, "is_minimizable", [](GtkWindow*) { return true; });
  add_window_flag(r, "is_closable", [](GtkWindow* w) { return gtk_window_get_deletable(w); });
  add_window_flag(r, "is_visible",
                  [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)); });
  add_window_flag(r, "is_enabled",
                  [](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)); });
  add_window_flag(r, "is_always_on_top", [](GtkWindow*) { return false; });
  add_window(r, "title", [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
    const char* t = gtk_window_get_title(f.window);
    // A window without a title answers an empty string.
    return bridge::Json(t ? t : "");
  });
  // The target window must exist, but it plays no part in the answer.
  add_window(r, "theme", [](const Found&, const bridge::CommandCall&) -> Result<bridge::Json> {
    return bridge::Json(theme_name());
  });
  add_window(
      r, "current_monitor", [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(f.window));
        // Before the window is realized there is no surface, and the answer is null.
        if (!s) return bridge::Json(nullptr);
        return monitor_json(gdk_display_get_monitor_at_surface(gdk_surface_get_display(s), s));
      });
  r.add("window", "primary_monitor", [](bridge::CommandCall call, acl::CommandScope) {
    auto ms = monitors();
    call.responder.resolve(ms.empty() ? bridge::Json(nullptr) : monitor_json(ms.front()));
  });
  r.add("window", "available_monitors", [](bridge::CommandCall call, acl::CommandScope) {
    bridge::Json out = bridge::Json::array();
    for (auto* m : monitors()) out.push_back(monitor_json(m));
    call.responder.resolve(out);
  });
  r.add("window", "monitor_from_point", [](bridge::CommandCall call, acl::CommandScope) {
    auto x = bridge::arg_json(call, "x");
    auto y = bridge::arg_json(call, "y");
    // Missing or non-numeric coordinates reject the call.
    if (!x || !y || !x->is_number() || !y->is_number()) {
      return call.responder.reject(
          bridge::Json("monitor_from_point needs the numbers `x` and `y`"));
    }
    for (auto* m : monitors()) {
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = gdk_monitor_get_scale_factor(m);
      double px = x->get<double>(), py = y->get<double>();
      // The point is in physical pixels and is tested against each monitor's scaled geometry. Left
      // and top edges are inclusive, right and bottom edges exclusive: with a 1920-wide monitor at
      // 0 and scale 1, x 1919 is on it and x 1920 is not. The first match wins; no match resolves
      // null.
      if (px >= g.x * s && px < (g.x + g.width) * s && py >= g.y * s && py < (g.y + g.height) * s) {
        return call.responder.resolve(monitor_json(m));
      }
    }
    call.responder.resolve(nullptr);
  });
  add_window(r, "cursor_position",
             [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
               GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(f.window));
               GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
               GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
               if (!s || !pointer) return fail("no pointer");
               double x = 0, y = 0;
               // The pointer position is relative to the surface in logical pixels; it is scaled
               // and offset by the surface origin. Away from X11 the origin is 0,0, so the answer
               // is relative to the window.
               gdk_surface_get_device_position(s, pointer, &x, &y, nullptr);
               int scale = scale_of(f.window);
               auto o = surface_origin(f.window).value_or(std::pair{0, 0});
               return point(o.first + x * scale, o.second + y * scale);
             });

  add_window(r, "internal_toggle_maximize",
             [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
               // Windows that are not resizable are left as they are; the answer is null either
               // way.
               if (!gtk_window_get_resizable(f.window)) return bridge::Json(nullptr);
               if (gtk_window_is_maximized(f.window)) {
                 gtk_window_unmaximize(f.window);
               } else {
                 gtk_window_maximize(f.window);
               }
               return bridge::Json(nullptr);
             });
  add_window(r, "start_dragging",
             [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
               GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(f.window));
               GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
               GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
               // A move needs a toplevel surface and a pointer; without them the call is rejected.
               if (!s || !GDK_IS_TOPLEVEL(s) || !pointer)
                 return fail("the window cannot be moved now");
               double x = 0, y = 0;
               gdk_surface_get_device_position(s, pointer, &x, &y, nullptr);
               // The press that asked for the move is still held; the window manager
               // takes the move over from here.
               gdk_toplevel_begin_move(GDK_TOPLEVEL(s), pointer, GDK_BUTTON_PRIMARY, x, y,
                                       GDK_CURRENT_TIME);
               return bridge::Json(nullptr);
             });

  // Web views: one per window here, labelled like its window.
  r.add("webview", "get_all_webviews", [](bridge::CommandCall call, acl::CommandScope) {
    bridge::Json out = bridge::Json::array();
    for (const auto& f : all_windows()) {
      // Each view's own label comes from the info attached to it when its window was made.
      auto* info = gtk::webview_info(f.view);
      out.push_back({{"label", info->webview_label}, {"windowLabel", f.label}});
    }
    call.responder.resolve(out);
  });
  add_window(
      r, "webview_position",
      [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
        graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), out;
        int s = scale_of(f.window);
        // The view's origin within the window, scaled; if it can't be computed, the answer is 0,0.
        if (!gtk_widget_compute_point(GTK_WIDGET(f.view), GTK_WIDGET(f.window), &in, &out)) {
          return point(0, 0);
        }
        return point(out.x * s, out.y * s);
      },
      "webview");
  add_window(
      r, "webview_size",
      [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
        int s = scale_of(f.window);
        GtkWidget* v = GTK_WIDGET(f.view);
        // The same measure as the window's inner_size.
        return size(gtk_widget_get_width(v) * s, gtk_widget_get_height(v) * s);
      },
      "webview");
  add_window(
      r, "internal_toggle_devtools",
      [](const Found& f, const bridge::CommandCall&) -> Result<bridge::Json> {
        WebKitSettings* st = webkit_web_view_get_settings(f.view);
        // Developer extras are fixed when the window is made; without them there is no inspector
        // to show.
        if (!webkit_settings_get_enable_developer_extras(st)) {
          return fail("developer tools are not enabled in this build");
        }
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(f.view);
        // An inspector that has a web view of its own is open, so the call closes it; otherwise
        // the call shows it.
        if (webkit_web_inspector_get_web_view(inspector)) {
          webkit_web_inspector_close(inspector);
        } else {
          webkit_web_inspector_show(inspector);
        }
        return bridge::Json(nullptr);
      },
      "webview");
}

}  // namespace

void install_core_commands(const app::ApplicationContext& context,
                           const std::vector<app::PluginRegistration>& plugins,
                           runtime::Runtime& runtime) {
  // Lives as long as the process: the bridge routes to it from any thread.
  static plugins::Router router;
  // The plugins are installed first, then the window and web-view commands, and the router is
  // handed to the bridge only after both.
  app::install_plugins(router, context, plugins, runtime);
  register_window_commands(router);
  bridge::set_plugin_router(&router);
}

}  // namespace tavu::gtk
