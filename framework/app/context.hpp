// The application context: everything the framework is told about the program
// it runs (identity, windows, page security, plugin settings, icon, command
// rights). The program fills it once at start-up; the framework only reads it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl/rights.hpp"
#include "framework/assets/asset_table.hpp"
#include "framework/bridge/call.hpp"
#include "framework/core/bytes.hpp"
#include "framework/semver/semver.hpp"

namespace tavu::app {

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };

// One window's settings. Members not set by the program keep these defaults.
struct WindowConfiguration {
  std::string label = "main";
  bool create = true;              // created by the framework at start-up
  std::string url = "index.html";  // application page path, or an outside address
  bool drag_drop_enabled = true;   // the web view's own file-drop handler
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool focus = true, focusable = true, visible = true;
  bool decorations = true;
  std::optional<Theme> theme;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> data_directory;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  std::optional<std::string> user_agent;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool content_protected = false, visible_on_all_workspaces = false;
  bool shadow = true;
  std::optional<std::string> proxy_url;
  std::optional<std::string> background_color;
};

// Directive name -> its source list (one text of space-separated sources).
using SecurityPolicy = assets::CspDirectives;

struct SecuritySettings {
  SecurityPolicy csp;
  std::optional<SecurityPolicy> dev_csp;  // none: the same policy in development
  bool freeze_prototype = false;
  bool disable_csp_additions = false;  // off: the table's hashes are added
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
};

struct ApplicationSettings {
  std::vector<WindowConfiguration> windows;
  SecuritySettings security;
  bool with_global_api = false;  // no framework object injected into every page
};

struct BuildSettings {
  std::string dev_url;        // the development server
  std::string frontend_dist;  // relative to the configuration's folder
};

struct BundleSettings {
  std::vector<std::string> icons;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the application's folders, its X11 class and application id
  ApplicationSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, bridge::Json> plugins;  // plugin name -> its settings
};

struct PackageIdentity {
  std::string name;
  semver::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the installed package, also the folder of its files under lib/
};

// 4 bytes per pixel, rows top to bottom.
struct RgbaImage {
  Bytes rgba;
  std::uint32_t width = 0, height = 0;
};

struct ApplicationContext {
  AppConfiguration config;
  assets::AssetTable assets;
  std::optional<RgbaImage> default_window_icon;
  std::optional<Bytes> app_icon;  // never set
  PackageIdentity package;
  std::shared_ptr<const acl::CommandRights> rights;
};

}  // namespace tavu::app
