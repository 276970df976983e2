// The commands the framework and its plugins define beyond what the rights
// grant. A command in neither this list, nor the rights, nor the handlers is
// unknown: it is reported as not found rather than refused.
#include <initializer_list>
#include <string_view>

#include "framework/plugins/router.hpp"

namespace tavu::plugins {

namespace {

// One area's command names; the string_view entries point at string literals, so nothing here owns
// storage.
struct Area {
  std::string_view area;
  std::initializer_list<std::string_view> commands;
};

// Commands known though no right grants them, grouped by area. A name counts only within its own
// area: set_size is listed under both webview and window and matches either, while process/show is
// not found because process lists only exit. The lookup is linear, so the order of areas and names
// does not matter and a duplicate changes nothing.
const std::initializer_list<Area> UNGRANTED = {
    {"app",
     {"hide", "show", "default_window_icon", "exit", "data_store_identifiers", "remove_data_store",
      "set_app_theme", "set_dock_visibility"}},
    {"webview",
     {"create_webview", "create_webview_window", "close", "show", "hide", "print", "reparent",
      "set_position", "set_size", "set_focus", "set_zoom", "set_background_color",
      "set_auto_resize", "clear_all_browsing_data"}},
    {"window",
     {"create",
      "close",
      "destroy",
      "show",
      "hide",
      "minimize",
      "unminimize",
      "maximize",
      "unmaximize",
      "toggle_maximize",
      "center",
      "set_size",
      "set_position",
      "set_min_size",
      "set_max_size",
      "set_size_constraints",
      "set_title",
      "set_icon",
      "set_focus",
      "set_fullscreen",
      "set_fullscreen_on_monitor",
      "set_simple_fullscreen",
      "set_decorations",
      "set_shadow",
      "set_effects",
      "set_always_on_top",
      "set_always_on_bottom",
      "set_resizable",
      "set_maximizable",
      "set_minimizable",
      "set_closable",
      "set_focusable",
      "set_enabled",
      "set_skip_taskbar",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_ignore_cursor_events",
      "set_progress_bar",
      "set_badge_count",
      "set_badge_label",
      "set_overlay_icon",
      "set_theme",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "set_background_color",
      "request_user_attention",
      "start_resize_dragging"}},
    {"opener", {"open_path"}},
    {"process", {"exit"}},
};

}  // namespace

// Scans every area whose name equals id.area and returns true at the first equal command name.
// Areas are not required to be unique, which is why the scan does not stop at the first matching
// area. It returns false for an unknown area or name, including empty ones.
bool is_ungranted_known_command(const acl::CommandId& id) {
  for (const auto& a : UNGRANTED) {
    if (a.area != id.area) continue;
    for (auto c : a.commands) {
      if (c == id.name) return true;
    }
  }
  return false;
}

}  // namespace tavu::plugins
