// The backend's own types, shared by its files: the application, its windows
// and handle, and the entry points of the asset origin and the two bridge
// transports. Included only by framework/gtk.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/application.hpp"
#include "framework/bridge/call.hpp"
#include "framework/gtk/gtk_internal.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::gtk {

// The key of a view's WebViewInfo among its object data.
inline constexpr const char* WEBVIEW_INFO_KEY = "tavu-webview-info";

// Where the bridge's transports send their calls.
struct CallTarget {
  bridge::Dispatcher dispatch = nullptr;
  std::shared_ptr<bridge::AppHandle> app;
};

// ---- the asset origin (asset_scheme.cpp)

void register_asset_scheme(WebKitWebContext* web, const app::ApplicationContext* ctx);
// A memory stream that owns the bytes.
GInputStream* stream_of(std::string&& bytes, gint64* length);
bool starts_with(const char* s, const char* prefix);

// ---- the bridge scheme (ipc_scheme.cpp) and the fast channel (channel.cpp)

void register_ipc_scheme(WebKitWebContext* web, const CallTarget* target);
void connect_channel(WebKitWebView* view, const CallTarget* target);
// Who calls from the view: one of ours, and whether its page is local.
std::optional<bridge::Caller> caller_of(WebKitWebView* view);

// ---- windows (windows.cpp)

class GtkWindowImpl final : public bridge::Window {
 public:
  GtkWindowImpl(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string label() const override { return label_; }
  Result<void> navigate(const std::string& url) override;
  Result<void> set_title(const std::string& title) override;
  Result<void> show() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  void set_title_rule(TitleRule title_for) override { title_rule_ = std::move(title_for); }

  // The view committed a load of `address`.
  void page_shown(const std::string& address);

  bool alive() const { return window_ != nullptr; }
  void closed() {
    window_ = nullptr;
    view_ = nullptr;
    title_rule_ = nullptr;
  }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  Result<void> closed_error() const;

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  TitleRule title_rule_;
};

// ---- the application and its loop (gtk_app.cpp)

class MainExecutor final : public runtime::Executor {
 public:
  void post(std::function<void()> fn) override;
};

class GtkAppHandle final : public bridge::AppHandle {
 public:
  GtkAppHandle(runtime::Runtime& rt, std::string identifier)
      : rt_(rt), identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> download_dir() override;
  Result<std::filesystem::path> webview_data_dir() override { return app_data_dir(); }
  void emit(const std::string& event, const bridge::Json& payload) override;
  std::shared_ptr<bridge::Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<bridge::Window>> create_window(
      const bridge::WindowSpec& window_spec) override;
  [[noreturn]] void restart(const std::filesystem::path& program) override;
  runtime::Runtime& runtime() override { return rt_; }

 private:
  runtime::Runtime& rt_;
  std::string identifier_;
};

class GtkApp final : public app::Application, public app::AppSetup {
 public:
  GtkApp(app::ApplicationContext ctx, bridge::Dispatcher dispatch, app::SetupStep setup,
         std::vector<app::PluginRegistration> plugins)
      : ctx_(std::move(ctx)), setup_(setup), plugins_(std::move(plugins)) {
    target_.dispatch = dispatch;
  }

  Result<void> init();
  [[noreturn]] void run() override;

  // AppSetup
  const app::ApplicationContext& context() const override { return ctx_; }
  Result<std::unique_ptr<app::WindowBuilder>> window_builder(
      const app::WindowConfiguration& config) override;
  void set_outside_download_handler(app::DownloadHandler handler) override {
    outside_downloads_ = std::move(handler);
  }
  const app::DownloadHandler& outside_download_handler() const { return outside_downloads_; }
  bridge::AppHandle& app_handle() override { return *handle_; }

  // windows.cpp
  Result<std::shared_ptr<GtkWindowImpl>> make_window(const app::WindowConfiguration& config,
                                                     bool local_pages,
                                                     app::DownloadHandler downloads);
  // The windows by label; a window leaves when it is destroyed.
  const std::map<std::string, std::shared_ptr<GtkWindowImpl>>& windows() const { return windows_; }
  std::shared_ptr<GtkWindowImpl> find_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  WebKitWebView* find_view(const std::string& webview_label) {
    auto w = find_window(webview_label);
    return w ? w->view() : nullptr;
  }
  void deliver_event(const std::string& webview_label, const std::string& event,
                     const bridge::Json& payload);

  // restart.cpp
  [[noreturn]] void restart(const std::filesystem::path& program);

  std::shared_ptr<GtkAppHandle> handle() { return handle_; }

 private:
  static void on_activate(GtkApplication*, gpointer self);
  void set_default_icon(GtkWindow* window);
  void set_x11_icon(GtkWidget* widget);
  void window_closed(const std::string& label);

  app::ApplicationContext ctx_;
  app::SetupStep setup_;
  std::vector<app::PluginRegistration> plugins_;
  CallTarget target_;
  app::DownloadHandler outside_downloads_;
  // The runtime unbinds itself from the main executor when it goes, so the
  // executor outlives it.
  MainExecutor main_;
  std::unique_ptr<runtime::Runtime> rt_;
  std::shared_ptr<GtkAppHandle> handle_;
  GtkApplication* app_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  bool activated_ = false;
};

extern GtkApp* g_app;

}  // namespace tavu::gtk
