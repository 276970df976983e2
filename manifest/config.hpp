// The compiled-in configuration of the program: its identity, its one window,
// the content security policy of its pages, build and packaging settings, and
// the plugins' settings. `app_context` fills the framework's application
// context once at start-up; nothing is read from disk except the decoding of
// the embedded icon.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app/context.hpp"
#include "framework/core/result.hpp"

namespace tavu::manifest {

// The context's types are the framework's; this module only fills them.
using app::AppConfiguration;
using app::ApplicationContext;
using app::RgbaImage;
using app::SecurityPolicy;
using app::TitleBarStyle;
using app::WindowConfiguration;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  std::string install_mode;
  bridge::Json to_json() const;
};

app::SecurityPolicy security_policy();
UpdaterSettings updater_settings();
app::WindowConfiguration main_window_configuration();

// Decodes a PNG and scales it to size x size, as RGBA.
Result<app::RgbaImage> decode_icon(std::string_view png, int size);

app::ApplicationContext app_context(assets::AssetTable assets);
app::ApplicationContext app_context_shim(assets::AssetTable assets);

}  // namespace tavu::manifest
