#include "src/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "framework/gtk/application.hpp"
#include "framework/page/scripts.hpp"
#include "framework/plugins/http_fetch/register.hpp"
#include "framework/plugins/router.hpp"
#include "framework/plugins/updater/register.hpp"
#include "framework/os/paths.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
assets::AssetTable product_asset_table();
}

namespace tavu {

namespace {

constexpr size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int START_FAILURE_STATUS = 101;

[[noreturn]] void start_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(START_FAILURE_STATUS);
}

struct ContextJob {
  assets::AssetTable table;
  std::optional<manifest::ApplicationContext> context;
};

void* context_thread(void* p) {
  pthread_setname_np(pthread_self(), "tavu-context");
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context.emplace(context_thread_main(std::move(job->table)));
  } catch (const std::exception& e) {
    start_failure(std::string("the generated context failed during creation: ") + e.what());
  } catch (...) {
    start_failure("the generated context failed during creation");
  }
  return nullptr;
}

manifest::ApplicationContext build_context(assets::AssetTable table) {
  ContextJob job{std::move(table), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) start_failure("unable to create thread with 8MiB stack: " + os::os_error_text(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void run_with(assets::AssetTable table, Dispatcher dispatch, ContextAdjust adjust) {
  shell::Builder builder;
  // The plugins, in this order. Their commands live in the plugin router,
  // which decides every call against the command rights.
  builder.plugin({"http", "", nullptr})
      .plugin({"opener", std::string(page::opener_script()), nullptr})
      .plugin({"updater", "", nullptr})
      .plugin({"process", "", nullptr})
      .plugin({"notification", std::string(page::notification_script()), nullptr});
  builder.invoke_handler(dispatch);
  builder.setup(setup_main_window);

  manifest::ApplicationContext context = build_context(std::move(table));
  if (adjust) adjust(context);
  plugins::install_plugins(context.rights);
  std::optional<Json> updater_settings;
  if (auto it = context.config.plugins.find("updater"); it != context.config.plugins.end()) {
    updater_settings = it->second;
  }

  auto app = builder.build(std::move(context));
  if (!app) start_failure("quodrix-tavu başlatılamadı: " + app.error());
  // The fetch bridge and the updater run on the application's runtime, which
  // exists once the application is built.
  plugins::http_fetch::register_http_fetch_plugin();
  if (updater_settings) {
    if (auto u = updater::register_updater_plugin(*updater_settings); !u) {
      std::fprintf(stderr, "updater unavailable: %s\n", u.error().c_str());
    }
  }
  (*app)->run();
  std::_Exit(0);  // run does not come back
}

void run() { run_with(generated::product_asset_table(), invoke_dispatcher); }

int program_entry() { run(); }

}  // namespace tavu
