// Restarting the program in its own process: the windows close so the web
// views let go of their data, then the program file starts again with the
// same arguments.
#include "framework/os/restart.hpp"

#include "framework/gtk/backend.hpp"

namespace tavu::gtk {

void GtkApp::restart(const std::filesystem::path& program) {
  // The loop's clean-up first.
  for (auto& [label, w] : std::map(windows_)) {
    if (w->alive()) gtk_window_destroy(w->gtk_window());
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  os::restart_process(program);
}

void GtkAppHandle::restart(const std::filesystem::path& program) {
  if (g_app) g_app->restart(program);
  os::restart_process(program);
}

}  // namespace tavu::gtk
