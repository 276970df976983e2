/*
 * Starts the program by building the application context on a dedicated thread with an 8 MiB
 * stack. It then registers five plugins in a fixed order, hooks the command dispatcher and
 * main-window setup into the builder, and builds and runs the application. Any start-up failure
 * prints a message to stderr and ends the process at once with status 101, skipping destructors
 * and atexit handlers. run_with lets callers swap the asset table and dispatcher, and adjust the
 * context before the builder takes it.
 */
#include "src/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "framework/app/application.hpp"
#include "framework/os/paths.hpp"
#include "framework/page/scripts.hpp"
#include "framework/plugins/http_fetch/register.hpp"
#include "framework/plugins/router.hpp"
#include "framework/plugins/updater/register.hpp"
#include "src/dispatch.hpp"

namespace tavu::generated {
assets::AssetTable product_asset_table();
}

namespace tavu::program {

namespace {

// Stack size requested for the context thread; the failure message at thread creation names the
// same 8 MiB, so change both together.
constexpr size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
constexpr int START_FAILURE_STATUS = 101;

// Flushes stderr itself because std::_Exit runs no atexit handlers and no stream flushes, so an
// unflushed message could be lost.
[[noreturn]] void start_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(START_FAILURE_STATUS);
}

// Carries the table into the context thread and the built context back out. The optional is filled
// by a successful emplace, and every failure path exits the process, so after the join it always
// holds a value.
struct ContextJob {
  assets::AssetTable table;
  std::optional<manifest::ApplicationContext> context;
};

void* context_thread(void* p) {
  pthread_setname_np(pthread_self(), "tavu-context");
  auto* job = static_cast<ContextJob*>(p);
  try {
    // No exception may leave a pthread start routine, so both catch clauses turn any throw from
    // context creation into a start-up failure.
    job->context.emplace(context_thread_main(std::move(job->table)));
  } catch (const std::exception& e) {
    start_failure(std::string("the generated context failed during creation: ") + e.what());
  } catch (...) {
    start_failure("the generated context failed during creation");
  }
  return nullptr;
}

// Blocks until the context thread ends; job lives in this stack frame, which is why the join must
// come before the context is moved out.
manifest::ApplicationContext build_context(assets::AssetTable table) {
  ContextJob job{std::move(table), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
  pthread_t thread;
  // The thread is created only if setting the stack size succeeded; an error code from either call
  // reaches the same failure message.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) start_failure("unable to create thread with 8MiB stack: " + os::os_error_text(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

// Each install routine receives the plugin host and reports problems through its Result; this one
// hands the fetch plugin the host's runtime and the router's resources.
Result<void> install_http(app::PluginHost& host) {
  plugins::http_fetch::register_http_fetch_plugin(
      host.router,
      std::make_shared<plugins::http_fetch::FetchPlugin>(host.runtime, host.router.resources()));
  return {};
}

Result<void> install_opener(app::PluginHost& host) {
  plugins::register_opener_commands(host.router);
  return {};
}

// Without settings in the configuration there is no updater.
Result<void> install_updater(app::PluginHost& host) {
  const auto& settings = host.context.config.plugins;
  auto it = settings.find("updater");
  if (it == settings.end()) return {};
  auto up =
      plugins::updater::register_updater_plugin(host.router, it->second, host.runtime, host.info);
  // A registration error from the updater is returned to the caller as it came.
  if (!up) return std::move(up).take_error();
  return {};
}

Result<void> install_process(app::PluginHost& host) {
  plugins::register_process_commands(host.router);
  return {};
}

Result<void> install_notification(app::PluginHost& host) {
  plugins::register_notification_commands(host.router, host.info);
  return {};
}

}  // namespace

// The builder is configured first, then the context is built and optionally adjusted, and only
// then does build take ownership of it. A build error ends the process with status 101.
void run_with(assets::AssetTable table, bridge::Dispatcher dispatch, ContextAdjust adjust) {
  app::Builder builder;
  // The plugins, in this order. Their commands live in the plugin router,
  // which decides every call against the command rights; the application
  // installs them once it has its runtime.
  builder.plugin({"http", "", install_http})
      .plugin({"opener", std::string(page::opener_script()), install_opener})
      .plugin({"updater", "", install_updater})
      .plugin({"process", "", install_process})
      .plugin({"notification", std::string(page::notification_script()), install_notification});
  builder.invoke_handler(dispatch);
  builder.setup(setup_main_window);

  manifest::ApplicationContext context = build_context(std::move(table));
  if (adjust) adjust(context);

  auto app = builder.build(std::move(context));
  if (!app) start_failure("quodrix-tavu başlatılamadı: " + app.error());
  (*app)->run();
  std::_Exit(0);  // run does not come back
}

// The production path: the generated asset table, the real dispatcher and no context adjustment.
void run() { run_with(generated::product_asset_table(), invoke_dispatcher); }

// Never returns normally: run ends the process either with status 0 after the main loop or through
// a start-up failure.
int program_entry() { run(); }

}  // namespace tavu::program
