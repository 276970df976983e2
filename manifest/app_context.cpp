/*
 * Assembles the framework's application context from compiled-in constants. app_context fills in
 * the identity, the one window from main_window_configuration, the content security policy from
 * security_policy, the build and bundle paths, and the updater plugin's settings as JSON from
 * updater_settings. It then adds the assets, the decoded default icon, the parsed package version
 * and the command rights. A development address or version that does not parse aborts start-up,
 * while an icon that does not decode only prints a warning. app_context_shim forwards to
 * app_context unchanged.
 */
#include <cstdio>
#include <cstdlib>

#include "framework/url/url.hpp"
#include "manifest/config.hpp"
#include "manifest/identity.hpp"
#include "manifest/rights.hpp"

namespace tavu::generated {
// The embedded PNG that decode_icon turns into the default window icon.
std::string_view window_icon_png();
}

namespace tavu::manifest {

namespace {

// The framework's IPC origin on the loopback name space (plain http).
constexpr const char* IPC_ORIGIN = "http://ipc.localhost";

// Minisign public key file (comment line and key line), base64. The secret
// half is kept outside the repository.
constexpr const char* UPDATER_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0M0Qzc3Njg5QzUyNUY5MwpSV1NUWDFLY2FI"
    "ZE1mSmlpQlhCQ2l0WjZZUnMvaWpTenFncWIzc2RhMjRwdkpsWjMvTEZrK204Ngo=";

// Parsed in app_context and stored as its serialised href; a text that fails to parse aborts the
// program.
constexpr const char* DEV_URL = "http://localhost:1420/";

// No system-wide icon size to ask for on this platform.
constexpr int STANDARD_ICON_SIZE = 32;

}  // namespace

// Gives the shape stored under the updater plugin's settings: install_mode is nested as
// windows.installMode, and the other two fields sit at the top level.
bridge::Json UpdaterSettings::to_json() const {
  bridge::Json j = bridge::Json::object();
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  j["windows"] = bridge::Json::object({{"installMode", install_mode}});
  return j;
}

// The ipc base string opens both default-src and connect-src. A '*.' source matches subdomains
// only, so the maker's domain is also listed bare to reach its own site.
app::SecurityPolicy security_policy() {
  const std::string ipc = std::string("'self' ipc: ") + IPC_ORIGIN;
  const std::string cloud = CLOUD_API_DOMAIN, rtdb = REALTIME_DB_DOMAIN, auth = AUTH_DOMAIN,
                    maker = MAKER_DOMAIN;
  app::SecurityPolicy p;
  p["base-uri"] = "'self'";
  p["connect-src"] = ipc + " https://*." + cloud + " wss://*." + cloud + " https://*." + rtdb +
                     " wss://*." + rtdb + " https://*." + auth + " https://" + maker +
                     " https://*." + maker;
  p["default-src"] = ipc;
  p["font-src"] = "'self' data:";
  p["form-action"] = "'none'";
  p["frame-src"] = "'none'";
  p["img-src"] = "'self' data: blob: https:";
  p["object-src"] = "'none'";
  p["script-src"] = "'self' 'wasm-unsafe-eval'";
  p["style-src"] = "'self' 'unsafe-inline'";
  p["worker-src"] = "'self' blob:";
  return p;
}

UpdaterSettings updater_settings() {
  UpdaterSettings u;
  u.endpoints = {std::string("https://") + MAKER_DOMAIN + "/tavu/latest.json",
                 "https://storage.googleapis.com/quodrix-tavu-releases/latest.json"};
  u.pubkey = UPDATER_PUBKEY;
  u.install_mode = "passive";
  return u;
}

app::WindowConfiguration main_window_configuration() {
  app::WindowConfiguration w;
  w.label = "main";
  w.create = false;  // setup_main_window creates it
  w.url = "index.html";
  w.drag_drop_enabled = false;
  w.width = 1360;
  w.height = 860;
  w.min_width = 1100;
  w.min_height = 640;
  w.title = PRODUCT_NAME;
  w.title_bar_style = app::TitleBarStyle::overlay;
  w.hidden_title = true;
  return w;
}

app::ApplicationContext app_context(assets::AssetTable assets) {
  app::ApplicationContext ctx;
  app::AppConfiguration& c = ctx.config;
  c.product_name = PRODUCT_NAME;
  c.version = VERSION;
  c.identifier = IDENTIFIER;
  c.app.windows.push_back(main_window_configuration());
  c.app.security.csp = security_policy();
  // The development server: used when the program is built, parsed here all the same.
  auto dev_url = url::Url::parse(DEV_URL);
  if (!dev_url) {
    std::fprintf(stderr, "invalid development address %s: %s\n", DEV_URL, dev_url.error().c_str());
    std::abort();
  }
  c.build.dev_url = dev_url->href();
  c.build.frontend_dist = "../dist";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.ico"};
  c.plugins["updater"] = updater_settings().to_json();
  ctx.assets = std::move(assets);

  // On failure default_window_icon keeps the value the context was built with, and start-up goes
  // on.
  auto icon = decode_icon(generated::window_icon_png(), STANDARD_ICON_SIZE);
  if (icon) {
    ctx.default_window_icon = std::move(icon).value();
  } else {
    std::fprintf(stderr, "warning: no default window icon: %s\n", icon.error().c_str());
  }

  // c.version keeps the text, while package.version holds the parsed form.
  auto version = semver::parse_semver(VERSION);
  if (!version) {
    // A constant of the build; it always parses.
    std::fprintf(stderr, "%s\n", version.error().c_str());
    std::abort();
  }
  ctx.package.name = PRODUCT_NAME;
  ctx.package.version = std::move(version).value();
  ctx.package.package_name = PACKAGE_NAME;
  ctx.rights = build_command_rights();
  return ctx;
}

app::ApplicationContext app_context_shim(assets::AssetTable assets) {
  return app_context(std::move(assets));
}

}  // namespace tavu::manifest
