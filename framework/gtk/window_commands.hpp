// The framework's own commands in the GTK backend: window and web-view
// queries, moving the window, the internal maximize toggle, and the rights
// check in front of every framework and plugin command. Free of GTK types.
#pragma once

#include "manifest/config.hpp"

namespace tavu::shell {

// Installs the plugin router with the context's rights and the built-in
// commands, and adds the window and web-view commands. Main thread, before
// the first window.
void install_core_commands(const manifest::ApplicationContext& context);

}  // namespace tavu::shell
