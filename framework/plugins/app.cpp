// Application information.
#include "framework/plugins/builtin.hpp"
#include "framework/plugins/versions.hpp"

namespace tavu::plugins {

void register_app_commands(Router& r, const AppInfo& info) {
  r.add("app", "version", fixed_answer(info.version));
  r.add("app", "name", fixed_answer(info.name));
  r.add("app", "identifier", fixed_answer(info.identifier));
  r.add("app", "framework_version", fixed_answer(FRAMEWORK_VERSION));
  // The program is not told how it was packaged.
  r.add("app", "bundle_type", fixed_answer(nullptr));
  r.add("app", "supports_multiple_windows", fixed_answer(true));
}

}  // namespace tavu::plugins
