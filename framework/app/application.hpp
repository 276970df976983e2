// The desktop application on GTK 4 and WebKitGTK: built from plugins, the
// invoke handler, the setup step and the application context, then run on the
// main thread. No GTK type appears here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/shell.hpp"
#include "framework/bridge/invoke.hpp"
#include "framework/core/result.hpp"

namespace tavu::app {

class Application {
 public:
  virtual ~Application() = default;
  // Enters the main loop; runs the setup step once the loop has started. When
  // the loop ends (last window closed, restart) the process ends here.
  [[noreturn]] virtual void run() = 0;
};

class Builder {
 public:
  Builder& plugin(PluginRegistration p);
  Builder& invoke_handler(bridge::Dispatcher d);
  Builder& setup(SetupStep s);

  // Opens the display and sets up the runtime, the web context and its
  // schemes. The error is the framework's description ("cannot open display").
  Result<std::unique_ptr<Application>> build(ApplicationContext context);

 private:
  std::vector<PluginRegistration> plugins_;
  bridge::Dispatcher dispatch_ = nullptr;
  SetupStep setup_ = nullptr;
};

}  // namespace tavu::app

namespace tavu::app {

// For tests of the real program: a window's content size and the smallest
// size the window can take, in logical pixels; and a size request as a user's
// resize would make it. Main thread.
struct WindowMetrics {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};
std::optional<WindowMetrics> window_metrics(const std::string& label);
void request_window_size(const std::string& label, int width, int height);

}  // namespace tavu::app
