// What the program sees of the desktop shell while it sets itself up: the
// application being built, window builders, plugin registration records and
// the web-view download hook. Free of GTK types, so the start-up routines are
// tested with fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/context.hpp"
#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/call.hpp"
#include "framework/bridge/download_event.hpp"
#include "framework/core/result.hpp"
#include "framework/plugins/router.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::app {

// A download that a window's web view makes by itself.
using DownloadEvent = bridge::WebviewDownloadEvent;

// Answers true to let a requested download go ahead (to event.destination as
// it then stands); finished reports are answered true. The handle is the
// application of the web view the download belongs to. Main thread.
using DownloadHandler =
    std::shared_ptr<const std::function<bool(bridge::AppHandle&, DownloadEvent&)>>;

class WindowBuilder {
 public:
  virtual ~WindowBuilder() = default;
  // Replaces any handler the builder had.
  virtual void set_download_handler(DownloadHandler handler) = 0;
  // Creates the native window and its web view, which starts loading its page.
  virtual Result<std::shared_ptr<bridge::Window>> build() = 0;
};

// The application while its setup step runs (main thread, no window yet).
class AppSetup {
 public:
  virtual ~AppSetup() = default;
  virtual const ApplicationContext& context() const = 0;
  virtual Result<std::unique_ptr<WindowBuilder>> window_builder(
      const WindowConfiguration& config) = 0;
  // The download handler of every window made later with an outside page.
  // A web view without a handler has its downloads cancelled.
  virtual void set_outside_download_handler(DownloadHandler handler) = 0;
  // The handle that commands get (folders, runtime), for start-up work.
  virtual bridge::AppHandle& app_handle() = 0;
};

using SetupStep = Result<void> (*)(AppSetup&);

// What a plugin's installation is given: the router its commands go into, the
// application context, what the plugins are told of the program, and the
// application's runtime.
struct PluginHost {
  plugins::Router& router;
  const ApplicationContext& context;
  const plugins::AppInfo& info;
  runtime::Runtime& runtime;
};

// A plugin as registered with the application: its name, the script it puts
// into local pages (may be empty), and the installation of its commands, run
// once when the application is built, in registration order. A failed
// installation leaves the plugin out and is reported on stderr.
struct PluginRegistration {
  std::string name;
  std::string page_script;
  std::function<Result<void>(PluginHost&)> install;
};

// The program's identity as the plugins see it.
plugins::AppInfo app_info(const ApplicationContext& context);

// Gives the router the context's rights and the framework's own commands,
// then installs each plugin in order.
void install_plugins(plugins::Router& router, const ApplicationContext& context,
                     const std::vector<PluginRegistration>& plugins, runtime::Runtime& runtime);

}  // namespace tavu::app
