// An application handle for tests of the download routines: a Downloads
// folder the test chooses (or none, or the platform's own lookup), and a record of emitted events that also
// notes whether the download table's lock was free at the moment of emission.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  Json payload;
  bool lock_was_free = false;
};

class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(std::optional<std::filesystem::path> downloads) : downloads_(std::move(downloads)) {}

  Result<std::filesystem::path> app_data_dir() override { return fail("unknown path"); }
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
  Result<std::filesystem::path> webview_data_dir() override { return fail("unknown path"); }

  void emit(const std::string& event, const Json& payload) override {
    std::mutex& m = downloads::InFlightDownloads::mutex();
    bool free = m.try_lock();
    if (free) m.unlock();
    std::lock_guard lk(mu_);
    events_.push_back({event, payload, free});
  }
  std::shared_ptr<Window> get_window(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override {
    return fail("no windows here");
  }
  [[noreturn]] void restart(const std::filesystem::path&) override { std::abort(); }
  Runtime& runtime() override { return Runtime::global(); }

  std::vector<RecordedEvent> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::optional<std::filesystem::path> downloads_;
  bool system_folders_ = false;
  std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavu-dl-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavu::testing
