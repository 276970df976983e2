/*
 * Runs the runtime's threads. ThreadPool serves one queue with a set of threads that can grow up
 * to a limit. WorkCount tallies the jobs queued or running on the worker and blocking pools, which
 * share it. Runtime builds both pools over that one count, spawns detached tasks on the workers
 * and holds the global and main-executor pointers. The count must reach zero before either pool
 * stops, since each pool's jobs can post to the other.
 */
#include "framework/runtime/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace tavu::runtime {

void WorkCount::add() {
  std::lock_guard lk(mu_);
  ++n_;
}

void WorkCount::done() {
  std::lock_guard lk(mu_);
  if (--n_ == 0) cv_.notify_all();
}

void WorkCount::wait_zero() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return n_ == 0; });
}

ThreadPool::ThreadPool(std::string name, unsigned min_threads, unsigned max_threads,
                       std::shared_ptr<WorkCount> count)
    : name_(std::move(name)),
      max_threads_(std::max(min_threads, max_threads)),
      count_(std::move(count)) {
  // Holding mu_ keeps each new thread at its first lock in loop() until all min_threads are in
  // threads_.
  std::lock_guard lk(mu_);
  for (unsigned i = 0; i < min_threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lk(mu_);
    if (stopping_) return;
    // Drain first: a job may post more work here while it runs.
    idle_cv_.wait(
        lk, [this] { return queue_.empty() && (threads_.empty() || idle_ == threads_.size()); });
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  // Joined outside the lock, which each thread needs in order to see stopping_ and leave loop().
  for (auto& t : threads) t.join();
}

unsigned ThreadPool::thread_count() const {
  std::lock_guard lk(mu_);
  return static_cast<unsigned>(threads_.size());
}

void ThreadPool::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!stopping_) {
      // Counted before it is queued, so wait_zero cannot see zero while this job is still waiting.
      if (count_) count_->add();
      queue_.push_back(std::move(fn));
      // A thread is added when waiting jobs outnumber idle threads: 1 idle and 2 queued adds one,
      // up to max_threads_.
      if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { loop(); });
      }
      cv_.notify_one();
      return;
    }
  }
  // No thread will ever run it: say so rather than lose it without a trace.
  std::fprintf(stderr, "%s: work posted after shutdown was refused\n", name_.c_str());
  fn = nullptr;
}

void ThreadPool::loop() {
  {
    // Thread names are cut at 15 bytes by the kernel.
    std::string n = name_.substr(0, 15);
    pthread_setname_np(pthread_self(), n.c_str());
  }
  std::unique_lock lk(mu_);
  for (;;) {
    // The thread counts as idle while it waits, and an empty queue is reported on idle_cv_ so that
    // shutdown's drain check runs again.
    ++idle_;
    if (queue_.empty()) idle_cv_.notify_all();
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Waking with an empty queue means stopping_ was set; while stopping, queued jobs still run
    // first.
    if (queue_.empty()) return;  // stopping and drained
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    fn();
    // What the job captured goes before the job counts as done.
    fn = nullptr;
    if (count_) count_->done();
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

// Detached never suspends at its start or end, so its frame frees itself when the awaited task
// ends, and awaiting starts the lazy task.
Detached run_detached(Task<void> t) { co_await std::move(t); }
}  // namespace

Runtime::Runtime(unsigned workers, unsigned max_blocking) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_ = std::make_shared<ThreadPool>("tavu-worker", workers, workers, count_);
  // Workers are a fixed set, while blocking threads start at none and grow with demand; both pools
  // share count_.
  blocking_ = std::make_shared<ThreadPool>("tavu-blocking", 0, max_blocking, count_);
}

Runtime::~Runtime() {
  shutdown();
  set_main_executor(nullptr);
  Runtime* self = this;
  // Clears the global pointer only if it still names this runtime.
  g_runtime.compare_exchange_strong(self, nullptr);
}

void Runtime::shutdown() {
  // A blocking job resumes its task on a worker and a task posts blocking
  // work: only the count over both pools says when neither has anything left.
  count_->wait_zero();
  workers_->shutdown();
  blocking_->shutdown();
}

void Runtime::set_main_executor(Executor* main) {
  Executor* old = main_.exchange(main);
  if (old == main) return;
  if (old) old->bind_runtime(nullptr);
  if (main) main->bind_runtime(this);
}

Executor& Runtime::main_executor() {
  Executor* m = main_.load();
  if (!m) throw std::logic_error("no main executor");
  return *m;
}

void Runtime::spawn(Task<void> task) {
  // std::function needs a copyable callable and Task only moves, so the task rides in a shared
  // holder.
  auto holder = std::make_shared<Task<void>>(std::move(task));
  workers_->post([holder] { run_detached(std::move(*holder)); });
}

Runtime& Runtime::global() {
  Runtime* rt = g_runtime.load();
  if (!rt) throw std::logic_error("runtime not started");
  return *rt;
}

void Runtime::set_global(Runtime* rt) { g_runtime.store(rt); }

}  // namespace tavu::runtime
