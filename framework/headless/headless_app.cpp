#include "framework/headless/headless_app.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/os/paths.hpp"

namespace tavu::headless {

MainQueue::~MainQueue() {
  runtime::Runtime* rt;
  {
    std::lock_guard lk(rt_mu_);
    rt = rt_;
  }
  if (rt) {
    rt->shutdown();
    rt->set_main_executor(nullptr);
  }
  // A poster from outside the runtime may still be inside post(); it holds mu_
  // until it is done with the queue.
  std::lock_guard lk(mu_);
}

void MainQueue::bind_runtime(runtime::Runtime* rt) {
  std::lock_guard lk(rt_mu_);
  rt_ = rt;
}

void MainQueue::post(std::function<void()> fn) {
  // Notified under the lock: once the job is taken, the waiter may return and
  // destroy the queue, and the poster must be done with it by then.
  std::lock_guard lk(mu_);
  q_.push_back(std::move(fn));
  cv_.notify_one();
}

bool MainQueue::run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lk(mu_);
  for (;;) {
    while (!q_.empty()) {
      auto fn = std::move(q_.front());
      q_.pop_front();
      lk.unlock();
      fn();
      lk.lock();
    }
    lk.unlock();
    if (pred()) return true;
    lk.lock();
    if (q_.empty() && cv_.wait_until(lk, deadline) == std::cv_status::timeout && q_.empty()) {
      lk.unlock();
      return pred();
    }
  }
}

Result<std::filesystem::path> HeadlessApp::app_data_dir() {
  auto base = os::data_home();
  if (!base) return base;
  return *base / identifier_;
}

Result<std::filesystem::path> HeadlessApp::download_dir() { return os::downloads_folder(); }

Result<std::filesystem::path> HeadlessApp::webview_data_dir() { return app_data_dir(); }

void HeadlessApp::emit(const std::string& event, const bridge::Json& payload) {
  std::lock_guard lk(mu_);
  events_.push_back({event, payload});
}

std::vector<EmittedEvent> HeadlessApp::events() {
  std::lock_guard lk(mu_);
  return events_;
}

std::shared_ptr<bridge::Window> HeadlessApp::get_window(const std::string&) { return nullptr; }

Result<std::shared_ptr<bridge::Window>> HeadlessApp::create_window(const bridge::WindowSpec&) {
  return fail("the headless harness has no windows");
}

void HeadlessApp::restart(const std::filesystem::path&) {
  std::fputs("{\"restart\":true}\n", stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

void CapturedAnswer::deliver(bridge::Answer a) {
  auto shared = std::make_shared<bridge::Answer>(std::move(a));
  main_.post([this, shared] {
    std::lock_guard lk(mu_);
    a_ = std::move(*shared);
  });
}

bool CapturedAnswer::done() {
  std::lock_guard lk(mu_);
  return a_.has_value();
}

bridge::Answer CapturedAnswer::take() {
  std::lock_guard lk(mu_);
  return std::move(*a_);
}

}  // namespace tavu::headless
