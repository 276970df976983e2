#include "src/app.hpp"

namespace tavu {

manifest::ApplicationContext context_thread_main(assets::AssetTable table) {
  return manifest::app_context_shim(std::move(table));
}

Result<void> setup_main_window(shell::AppSetup& app) {
  const manifest::WindowConfiguration* main = nullptr;
  for (const auto& w : app.context().config.app.windows) {
    if (w.label == "main") {
      main = &w;
      break;
    }
  }
  if (!main) return fail("main window config missing");
  auto builder = app.window_builder(*main);
  if (!builder) return std::move(builder).take_error();
  auto window = (*builder)->build();
  if (!window) return std::move(window).take_error();
  // The application keeps the window; our handle goes.
  return {};
}

}  // namespace tavu
