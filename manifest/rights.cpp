/*
 * Builds the command-rights table for the main window. Each command listed in PLAIN_GRANTS gets
 * one local grant for "main" without a scope. The five http fetch commands and opener's open_url
 * get a further grant that names a scope number. Those numbers are then mapped to URL scopes in
 * command_scopes, next to a global scope for the opener area. The table is returned as a shared
 * pointer to const.
 */
#include "manifest/rights.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "manifest/identity.hpp"

namespace tavu::manifest {

namespace {

using acl::CommandGrant;
using acl::CommandId;
using acl::ExecutionContext;
using acl::UrlScope;

// Matches the label "main" that main_window_configuration gives the window.
constexpr std::string_view MAIN_WINDOW = "main";

// Framework and plugin commands granted to the main window, by area.
struct Area {
  std::string_view area;
  std::initializer_list<std::string_view> commands;
};

// Everything here is granted to local pages of "main" without a scope; the
// scoped grants are added below.
const std::initializer_list<Area> PLAIN_GRANTS = {
    {"app",
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_macos_window_menu",
      "set_as_macos_help_menu",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "directory_name", "extension_name",
      "base_name", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", {"get_all_windows",    "scale_factor",
                "inner_position",     "outer_position",
                "inner_size",         "outer_size",
                "is_fullscreen",      "is_minimized",
                "is_maximized",       "is_focused",
                "is_decorated",       "is_resizable",
                "is_maximizable",     "is_minimizable",
                "is_closable",        "is_visible",
                "is_enabled",         "title",
                "current_monitor",    "primary_monitor",
                "monitor_from_point", "available_monitors",
                "cursor_position",    "theme",
                "is_always_on_top",   "activity_name",
                "scene_identifier",   "internal_toggle_maximize",
                "start_dragging"}},
    {"notification",
     {"is_permission_granted", "request_permission", "notify", "register_action_types",
      "register_listener", "remove_listener", "cancel", "get_pending", "remove_active",
      "get_active", "check_permissions", "show", "batch", "list_channels", "delete_channel",
      "create_channel", "permission_state"}},
    {"opener", {"open_url", "reveal_item_in_folder"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
};

// A grant for local pages of the main window only. A scope of nullopt leaves the grant unscoped; a
// number points into command_scopes.
CommandGrant main_grant(std::optional<unsigned> scope = std::nullopt) {
  CommandGrant g;
  g.context = ExecutionContext::local;
  g.windows = {std::string(MAIN_WINDOW)};
  g.scope = scope;
  return g;
}

// Appends rather than replaces, so a command granted twice holds two grants: open_url gets one
// unscoped grant from PLAIN_GRANTS and one with OPEN_URL_SCOPE.
void grant(acl::CommandRights& r, std::string_view area, std::string_view name,
           std::optional<unsigned> scope = std::nullopt) {
  r.grants[CommandId{std::string(area), std::string(name)}].push_back(main_grant(scope));
}

}  // namespace

std::shared_ptr<const acl::CommandRights> build_command_rights() {
  auto r = std::make_shared<acl::CommandRights>();
  for (const auto& a : PLAIN_GRANTS) {
    for (auto name : a.commands) grant(*r, a.area, name);
  }

  // The page's route to the maker's API: each fetch command only towards the
  // API host over https.
  grant(*r, "http", "fetch", FETCH_SCOPE);
  grant(*r, "http", "fetch_cancel", FETCH_CANCEL_SCOPE);
  grant(*r, "http", "fetch_send", FETCH_SEND_SCOPE);
  grant(*r, "http", "fetch_read_body", FETCH_READ_BODY_SCOPE);
  grant(*r, "http", "fetch_cancel_body", FETCH_CANCEL_BODY_SCOPE);

  // open_url holds a second grant, with the addresses the page opens outside.
  grant(*r, "opener", "open_url", OPEN_URL_SCOPE);

  const std::string maker_site = std::string("https://") + MAKER_DOMAIN + "/*";
  const std::string api = std::string("https://") + API_HOST + "/*";
  // Besides the maker's site, this scope allows any https address and two custom schemes.
  r->command_scopes[OPEN_URL_SCOPE] =
      UrlScope{{maker_site, "https://*", "cursor://*", "vscode:*"}, {}};
  // Fills every scope number from FETCH_SCOPE through FETCH_CANCEL_BODY_SCOPE. The five fetch
  // scope numbers must therefore be consecutive, with FETCH_SCOPE lowest and
  // FETCH_CANCEL_BODY_SCOPE highest; a number outside that run would be left without a URL scope.
  for (unsigned n = FETCH_SCOPE; n <= FETCH_CANCEL_BODY_SCOPE; ++n) {
    r->command_scopes[n] = UrlScope{{api}, {}};
  }
  // Keyed by area name rather than by scope number, covering the mailto, tel, http and https
  // schemes for the whole opener area.
  r->global_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};

  r->own_commands_under_table = false;
  return r;
}

}  // namespace tavu::manifest
