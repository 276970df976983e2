// The compiled-in configuration of the program: its identity, its one window,
// the content security policy of its pages, build and packaging settings, and
// the plugins' settings. `app_context` builds it once at start-up; nothing is
// read from disk except the decoding of the embedded icon.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets/asset_table.hpp"
#include "framework/bridge/call.hpp"
#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"
#include "framework/plugins/updater/semver.hpp"

namespace tavu {

// The command rights (manifest/rights.hpp); the context only carries them.
struct CommandRights;

namespace manifest {

// The framework's semantic versions, the same ones the updater compares.
using updater::parse_semver;
using updater::SemVer;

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
  std::optional<SecurityPolicy> dev_csp;     // none: the same policy in development
  bool freeze_prototype = false;
  bool disable_csp_additions = false;        // off: the table's hashes are added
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

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  std::string install_mode;
  Json to_json() const;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  ApplicationSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, Json> plugins;  // plugin name -> its settings
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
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
  std::shared_ptr<const CommandRights> rights;
};

SecurityPolicy security_policy();
UpdaterSettings updater_settings();
WindowConfiguration main_window_configuration();

// Decodes a PNG and scales it to size x size, as RGBA.
Result<RgbaImage> decode_icon(std::string_view png, int size);

ApplicationContext app_context(assets::AssetTable assets);
ApplicationContext app_context_shim(assets::AssetTable assets);

}  // namespace manifest
}  // namespace tavu
