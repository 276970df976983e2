// What command bodies see of the application: its folders, event emission,
// windows by label, restart, and the runtime. The GTK backend, the headless
// harness and tests each provide one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"

namespace tavu::runtime {
class Runtime;
}

namespace tavu::bridge {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // All on the main thread.
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  // From now on, each time the window's web view shows a new page, the
  // window's title becomes title_for(the page's address).
  using TitleRule = std::function<std::string(const std::string& address)>;
  virtual void set_title_rule(TitleRule title_for) = 0;
};

// A window made at run time with an outside page (the source viewer).
struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // $XDG_DATA_HOME (or ~/.local/share) joined with the bundle identifier.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The XDG download folder, else $HOME/Downloads; "unknown path" without either.
  virtual Result<std::filesystem::path> download_dir() = 0;
  // Where the web views keep their own data.
  virtual Result<std::filesystem::path> webview_data_dir() = 0;

  // Sends an event to every listening page and native listener. From any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;

  // Window lookup and creation; main thread only.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& window_spec) = 0;

  // Starts `program` (this program's file when empty, the new one after an
  // update) again with the same arguments and ends this process with status
  // 0, also when the new process cannot be started: a caller that must hear
  // of that checks the file first. Main thread; does not return.
  [[noreturn]] virtual void restart(const std::filesystem::path& program = {}) = 0;

  virtual runtime::Runtime& runtime() = 0;
};

}  // namespace tavu::bridge
