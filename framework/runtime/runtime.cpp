#include "framework/runtime/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace tavu {

ThreadPool::ThreadPool(std::string name, unsigned min_threads, unsigned max_threads)
    : name_(std::move(name)), max_threads_(std::max(min_threads, max_threads)) {
  std::lock_guard lk(mu_);
  for (unsigned i = 0; i < min_threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

unsigned ThreadPool::thread_count() const {
  std::lock_guard lk(mu_);
  return static_cast<unsigned>(threads_.size());
}

void ThreadPool::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
    if (idle_ < queue_.size() && threads_.size() < max_threads_ && !stopping_) {
      threads_.emplace_back([this] { loop(); });
    }
  }
  cv_.notify_one();
}

void ThreadPool::loop() {
  {
    // Thread names are cut at 15 bytes by the kernel.
    std::string n = name_.substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
  }
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    fn();
    fn = nullptr;
    lk.lock();
  }
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task failed: ") + ex.what();
  } catch (...) {
    return "task failed: unknown error";
  }
}

namespace {
std::atomic<Runtime*> g_runtime{nullptr};

struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {
      std::fprintf(stderr, "%s\n", describe_exception(std::current_exception()).c_str());
    }
  };
};

Detached run_detached(Task<void> t) { co_await std::move(t); }
}  // namespace

Runtime::Runtime(unsigned workers, unsigned max_blocking) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_ = std::make_unique<ThreadPool>("tavu-worker", workers, workers);
  blocking_ = std::make_unique<ThreadPool>("tavu-blocking", 0, max_blocking);
}

Runtime::~Runtime() {
  blocking_->shutdown();
  workers_->shutdown();
  Runtime* self = this;
  g_runtime.compare_exchange_strong(self, nullptr);
}

void Runtime::spawn(Task<void> task) {
  auto holder = std::make_shared<Task<void>>(std::move(task));
  workers_->post([holder] { run_detached(std::move(*holder)); });
}

Runtime& Runtime::global() {
  Runtime* rt = g_runtime.load();
  if (!rt) throw std::logic_error("runtime not started");
  return *rt;
}

void Runtime::set_global(Runtime* rt) { g_runtime.store(rt); }

}  // namespace tavu
