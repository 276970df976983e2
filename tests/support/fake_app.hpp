// An application handle for tests: a Downloads folder the test chooses (or
// none, or the platform's own lookup), a data folder (or the failure of its
// lookup), the runtime to work on, and a record of emitted events that also
// notes whether the download table's lock was free at the moment of emission.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/os/paths.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/downloads/in_flight.hpp"

namespace tavu::testing {

struct RecordedEvent {
  std::string name;
  bridge::Json payload;
  bool lock_was_free = false;
};

class FakeApp final : public bridge::AppHandle {
 public:
  explicit FakeApp(std::optional<std::filesystem::path> downloads)
      : downloads_(std::move(downloads)) {}
  // The program's data folder, which holds the web view's data too.
  FakeApp(runtime::Runtime& rt, Result<std::filesystem::path> data)
      : rt_(&rt), data_(std::move(data)) {}

  Result<std::filesystem::path> app_data_dir() override { return data_; }
  Result<std::filesystem::path> download_dir() override {
    std::lock_guard lk(mu_);
    if (system_folders_) return os::downloads_folder();
    if (!downloads_) return fail("unknown path");
    return *downloads_;
  }
  void set_downloads(std::optional<std::filesystem::path> dir) {
    std::lock_guard lk(mu_);
    downloads_ = std::move(dir);
  }
  // The folder as the real program finds it (HOME, XDG_CONFIG_HOME).
  void use_system_folders() {
    std::lock_guard lk(mu_);
    system_folders_ = true;
  }
  Result<std::filesystem::path> webview_data_dir() override { return data_; }

  void emit(const std::string& event, const bridge::Json& payload) override {
    std::mutex& m = downloads::InFlightDownloads::mutex();
    bool free = m.try_lock();
    if (free) m.unlock();
    std::lock_guard lk(mu_);
    events_.push_back({event, payload, free});
  }
  std::shared_ptr<bridge::Window> get_window(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<bridge::Window>> create_window(const bridge::WindowSpec&) override {
    return fail("no windows here");
  }
  [[noreturn]] void restart(const std::filesystem::path&) override { std::abort(); }
  // Without a runtime of its own, the program's, looked up when asked for.
  runtime::Runtime& runtime() override { return rt_ ? *rt_ : runtime::Runtime::global(); }

  std::vector<RecordedEvent> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  runtime::Runtime* rt_ = nullptr;
  Result<std::filesystem::path> data_ = fail("unknown path");
  std::optional<std::filesystem::path> downloads_;
  bool system_folders_ = false;
  std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

}  // namespace tavu::testing
