// The shared asynchronous runtime: a pool of worker threads that runs command
// tasks, a blocking pool for file-system work and name lookups, and a hook to
// the main thread (the GTK loop in the program, a plain loop in the harness).
// A task that waits for the blocking pool, the main thread or the network holds
// no thread while it waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "framework/core/result.hpp"
#include "framework/runtime/task.hpp"

namespace tavu::runtime {

class Runtime;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs fn later, on a thread of this executor. Callable from any thread.
  virtual void post(std::function<void()> fn) = 0;

 protected:
  friend class Runtime;
  // Told which runtime posts here as its main executor (nullptr when it lets
  // go), so that an executor that dies first can stop that runtime's threads.
  virtual void bind_runtime(Runtime*) {}
};

// Jobs queued or running over pools that post to each other: a shutdown
// waits until none is left, so work that one pool hands to the other while
// the runtime stops is finished, not dropped.
class WorkCount {
 public:
  void add();
  void done();
  void wait_zero();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t n_ = 0;
};

// A fixed or growing set of threads serving one queue.
class ThreadPool final : public Executor {
 public:
  // min_threads start at once; up to max_threads are added when every thread
  // is busy and work is waiting. count, when given, is told of every job.
  ThreadPool(std::string name, unsigned min_threads, unsigned max_threads,
             std::shared_ptr<WorkCount> count = nullptr);
  ~ThreadPool() override;
  // Work posted after shutdown is refused with a line on stderr.
  void post(std::function<void()> fn) override;
  unsigned thread_count() const;
  // Runs what is queued, and what that work posts here, then stops the threads.
  void shutdown();

 private:
  void loop();
  std::string name_;
  unsigned max_threads_;
  std::shared_ptr<WorkCount> count_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

// Display text of a task that ended with an exception.
std::string describe_exception(std::exception_ptr e);

class Runtime {
 public:
  // workers = 0 means one per hardware thread, at least 2.
  explicit Runtime(unsigned workers = 0, unsigned max_blocking = 512);
  // Finishes the work in hand (shutdown()) before the pools go.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor& workers() { return *workers_; }
  unsigned worker_count() const { return workers_->thread_count(); }

  // The executor of the main thread; set once by whoever owns the main loop,
  // before any task runs.
  void set_main_executor(Executor* main);
  Executor& main_executor();

  // Waits until no job is queued or running on either pool (work they post to
  // each other included), then stops both. Later posts are refused visibly.
  // Idempotent; not callable from a thread of the runtime.
  void shutdown();

  // Starts a task on the worker pool and lets go of it.
  void spawn(Task<void> task);

  // co_await rt.blocking(fn): runs fn on the blocking pool, then resumes on a
  // worker. A thrown exception becomes the error (the failed task's text).
  template <class F>
  auto blocking(F fn);

  // co_await rt.on_main(fn): runs fn on the main thread, then resumes on a worker.
  template <class F>
  auto on_main(F fn);

  // The process-wide runtime (set by the program or the harness at start-up).
  static Runtime& global();
  static void set_global(Runtime* rt);

 private:
  template <class T>
  friend class Completion;

  std::shared_ptr<WorkCount> count_ = std::make_shared<WorkCount>();
  // Shared with completions, which may fire from another thread after the
  // runtime is gone: the stopped pool then refuses instead of being freed.
  std::shared_ptr<ThreadPool> workers_;
  std::shared_ptr<ThreadPool> blocking_;
  std::atomic<Executor*> main_{nullptr};
};

namespace detail {

template <class R>
struct OffloadResult {
  using type = Result<R>;
};
template <>
struct OffloadResult<void> {
  using type = Result<void>;
};

template <class F>
class OffloadAwaiter {
 public:
  using R = std::invoke_result_t<F&>;
  using Out = typename OffloadResult<R>::type;

  OffloadAwaiter(Executor& target, Executor& resume_on, F fn)
      : target_(target), resume_on_(resume_on), fn_(std::move(fn)) {}

  bool await_ready() noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    target_.post([this, h] {
      try {
        if constexpr (std::is_void_v<R>) {
          fn_();
          out_.emplace();
        } else {
          out_.emplace(fn_());
        }
      } catch (...) {
        out_.emplace(Error{describe_exception(std::current_exception())});
      }
      resume_on_.post([h] { h.resume(); });
    });
  }
  Out await_resume() { return std::move(*out_); }

 private:
  Executor& target_;
  Executor& resume_on_;
  F fn_;
  std::optional<Out> out_;
};

}  // namespace detail

template <class F>
auto Runtime::blocking(F fn) {
  return detail::OffloadAwaiter<F>(*blocking_, *workers_, std::move(fn));
}

template <class F>
auto Runtime::on_main(F fn) {
  return detail::OffloadAwaiter<F>(main_executor(), *workers_, std::move(fn));
}

// A one-shot result delivered from any thread (a network callback, a GTK
// signal) to a task that awaits it. Copies share one state; complete() once.
template <class T>
class Completion {
  struct State {
    std::mutex mu;
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    std::shared_ptr<ThreadPool> resume_on;
  };

 public:
  explicit Completion(Runtime& rt = Runtime::global()) : s_(std::make_shared<State>()) {
    s_->resume_on = rt.workers_;
  }

  void complete(T v) const {
    std::coroutine_handle<> h;
    {
      std::lock_guard lk(s_->mu);
      if (s_->value) return;
      s_->value.emplace(std::move(v));
      h = std::exchange(s_->waiter, {});
    }
    if (h) s_->resume_on->post([h] { h.resume(); });
  }

  bool done() const {
    std::lock_guard lk(s_->mu);
    return s_->value.has_value();
  }

  auto operator co_await() const {
    struct Awaiter {
      std::shared_ptr<State> s;
      bool await_ready() {
        std::lock_guard lk(s->mu);
        return s->value.has_value();
      }
      bool await_suspend(std::coroutine_handle<> h) {
        std::lock_guard lk(s->mu);
        if (s->value) return false;
        s->waiter = h;
        return true;
      }
      T await_resume() { return std::move(*s->value); }
    };
    return Awaiter{s_};
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace tavu::runtime
