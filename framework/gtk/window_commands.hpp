// The framework's own commands in the GTK backend: window and web-view
// queries, moving the window and the internal maximize toggle, installed with
// the plugins into the router that checks every call against the command
// rights. Free of GTK types.
#pragma once

#include <vector>

#include "framework/app/shell.hpp"

namespace tavu::gtk {

// Makes the bridge's plugin router: the context's rights, the framework's own
// commands, the registered plugins in their order, and the window and
// web-view commands. Main thread, once, before the first window.
void install_core_commands(const app::ApplicationContext& context,
                           const std::vector<app::PluginRegistration>& plugins,
                           runtime::Runtime& runtime);

}  // namespace tavu::gtk
