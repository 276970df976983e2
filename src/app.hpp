// Start-up: the run routine, the context thread and the setup step that
// creates the main window.
#pragma once

#include <functional>

#include "framework/app/shell.hpp"
#include "framework/assets/asset_table.hpp"
#include "framework/bridge/invoke.hpp"
#include "framework/core/result.hpp"
#include "manifest/config.hpp"

namespace tavu::program {

// The first window configuration labelled exactly "main" becomes the main
// window; "main window config missing" without one.
Result<void> setup_main_window(app::AppSetup& app);

// Runs on the context thread: builds the application context from the table.
manifest::ApplicationContext context_thread_main(assets::AssetTable table);

// Registers the plugins, installs the dispatcher and the setup step, builds the
// context on its own thread, builds the application (which installs the
// plugins' commands) and enters the main loop.
// Start-up failures end the process with status 101.
[[noreturn]] void run();

// Changes the built context before the application is built from it.
using ContextAdjust = std::function<void(manifest::ApplicationContext&)>;

// run() with another asset table and invoke handler, and optionally a changed
// context (test and benchmark builds: e.g. the updater's key of a test).
[[noreturn]] void run_with(assets::AssetTable table, bridge::Dispatcher dispatch,
                           ContextAdjust adjust = nullptr);

// The program's entry: calls run.
int program_entry();

}  // namespace tavu::program
