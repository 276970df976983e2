#include "src/app.hpp"
#include "src/downloads/private_folder.hpp"
#include "src/downloads/webview.hpp"

namespace tavu::program {

manifest::ApplicationContext context_thread_main(assets::AssetTable table) {
  return manifest::app_context_shim(std::move(table));
}

Result<void> setup_main_window(app::AppSetup& app) {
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
  // Private folders of downloads that an earlier run left unfinished.
  downloads::clear_private_folders_later(app.app_handle());
  // Web-view downloads of the main window go through the download handler,
  // with its notices; those of the windows with outside pages (the viewer)
  // are saved the same way, silently.
  using Handler = std::function<bool(bridge::AppHandle&, app::DownloadEvent&)>;
  static const app::DownloadHandler downloads =
      std::make_shared<const Handler>(downloads::download_handler_shim);
  static const app::DownloadHandler outside =
      std::make_shared<const Handler>(downloads::on_outside_download);
  (*builder)->set_download_handler(downloads);
  app.set_outside_download_handler(outside);
  auto window = (*builder)->build();
  if (!window) return std::move(window).take_error();
  // The application keeps the window; our handle goes.
  return {};
}

}  // namespace tavu::program
