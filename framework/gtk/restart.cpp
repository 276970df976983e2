// Restarting the program in its own process: the windows close so the web
// views let go of their data, then the running executable starts again with
// the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "framework/gtk/backend.hpp"
#include "framework/os/paths.hpp"

namespace tavu::shell::gtk {

void GtkApp::restart() {
  // The loop's clean-up: close the windows so the web views let go of their
  // data, then start the program again in this process.
  for (auto& [label, w] : std::map(windows_)) {
    if (w->alive()) gtk_window_destroy(w->gtk_window());
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::fflush(stdout);
  std::fflush(stderr);

  std::vector<std::string> args;
  {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string a;
    while (std::getline(f, a, '\0')) args.push_back(a);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(ctx_.package.package_name.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  // The new process could not be started; this one ends all the same.
  std::fprintf(stderr, "restart failed: %s\n", os::os_error_text(errno).c_str());
  std::_Exit(0);
}

void GtkAppHandle::restart() {
  if (g_app) g_app->restart();
  std::_Exit(0);
}

}  // namespace tavu::shell::gtk
