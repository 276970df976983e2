/*
 * Implements two app commands: restarting the running program, and reporting the executable's path
 * as lossy UTF-8 text, or null when the path is unknown.
 */
#include "src/app_commands.hpp"

#include <cstdlib>

#include "framework/os/paths.hpp"
#include "framework/text/utf8.hpp"

namespace tavu::program {

void relaunch_app(bridge::AppHandle& app) {
  app.restart();
  std::abort();  // restart does not come back
}

bridge::Json app_location() {
  auto exe = os::executable_path();
  if (!exe) return nullptr;
  return text::lossy_utf8(exe->native());
}

}  // namespace tavu::program
