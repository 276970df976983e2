// Application information.
#include "framework/plugins/builtin.hpp"
#include "framework/plugins/versions.hpp"
#include "manifest/identity.hpp"

namespace tavu::plugins {

void register_app_commands(Router& r) {
  r.add("app", "version", fixed_answer(manifest::VERSION));
  r.add("app", "name", fixed_answer(manifest::PRODUCT_NAME));
  r.add("app", "identifier", fixed_answer(manifest::IDENTIFIER));
  r.add("app", "framework_version", fixed_answer(FRAMEWORK_VERSION));
  // The program is not told how it was packaged.
  r.add("app", "bundle_type", fixed_answer(nullptr));
  r.add("app", "supports_multiple_windows", fixed_answer(true));
}

}  // namespace tavu::plugins
