// An application handle without windows: real folders and events, a main
// thread that is a plain queue. The harness and the integration tests run the
// real dispatcher with it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::headless {

// The main thread of the harness. A runtime that posts here is shut down
// when the queue goes, whichever of the two was declared first: the queue
// outlives every runtime thread that can post to it.
class MainQueue final : public runtime::Executor {
 public:
  MainQueue() = default;
  ~MainQueue() override;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn) override;
  // Runs queued work on the calling thread until pred() holds or the deadline
  // passes. pred is checked after each job: let a posted job make it true.
  bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  void bind_runtime(runtime::Runtime* rt) override;

  std::mutex rt_mu_;
  runtime::Runtime* rt_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

struct EmittedEvent {
  std::string name;
  bridge::Json payload;
};

class HeadlessApp final : public bridge::AppHandle,
                          public std::enable_shared_from_this<HeadlessApp> {
 public:
  // `identifier`: the bundle identifier that names the application's folder.
  HeadlessApp(runtime::Runtime& rt, std::string identifier)
      : rt_(rt), identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> download_dir() override;
  Result<std::filesystem::path> webview_data_dir() override;
  void emit(const std::string& event, const bridge::Json& payload) override;
  std::shared_ptr<bridge::Window> get_window(const std::string& label) override;
  Result<std::shared_ptr<bridge::Window>> create_window(
      const bridge::WindowSpec& window_spec) override;
  [[noreturn]] void restart(const std::filesystem::path& program) override;
  runtime::Runtime& runtime() override { return rt_; }

  std::vector<EmittedEvent> events();

 private:
  runtime::Runtime& rt_;
  std::string identifier_;
  std::mutex mu_;
  std::vector<EmittedEvent> events_;
};

// Collects the one answer of a call.
class CapturedAnswer final : public bridge::AnswerSink {
 public:
  // The answer is handed to the main queue, like the real bridge does.
  explicit CapturedAnswer(runtime::Executor& main) : main_(main) {}
  void deliver(bridge::Answer a) override;
  bool done();
  bridge::Answer take();

 private:
  runtime::Executor& main_;
  std::mutex mu_;
  std::optional<bridge::Answer> a_;
};

}  // namespace tavu::headless
