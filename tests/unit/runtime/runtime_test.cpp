#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/headless/headless_app.hpp"
#include "framework/runtime/runtime.hpp"

using namespace tavu;

namespace {

Task<int> add_one(Runtime& rt, int v) {
  auto r = co_await rt.blocking([v] { return v + 1; });
  co_return r.value();
}

}  // namespace

TEST(Runtime, BlockingWorkResumesOnAWorkerWithItsValue) {
  Runtime rt(2);
  std::promise<std::pair<int, bool>> done;
  std::thread::id caller = std::this_thread::get_id();
  rt.spawn([](Runtime& rt, std::promise<std::pair<int, bool>>& done,
              std::thread::id caller) -> Task<void> {
    int v = co_await add_one(rt, 41);
    done.set_value({v, std::this_thread::get_id() != caller});
  }(rt, done, caller));
  auto [v, other_thread] = done.get_future().get();
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(other_thread);
}

TEST(Runtime, ExceptionInBlockingWorkBecomesTheError) {
  Runtime rt(2);
  std::promise<std::string> done;
  rt.spawn([](Runtime& rt, std::promise<std::string>& done) -> Task<void> {
    auto r = co_await rt.blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    done.set_value(r.ok() ? "ok" : r.error());
  }(rt, done));
  EXPECT_EQ(done.get_future().get(), "task failed: disk on fire");
}

TEST(Runtime, OnMainRunsOnTheMainQueue) {
  Runtime rt(2);
  MainQueue main;
  rt.set_main_executor(&main);
  std::atomic<bool> finished{false};
  std::thread::id main_id = std::this_thread::get_id();
  std::thread::id seen;
  rt.spawn([](Runtime& rt, std::thread::id& seen, std::atomic<bool>& finished) -> Task<void> {
    co_await rt.on_main([&seen] { seen = std::this_thread::get_id(); });
    finished = true;
    rt.main_executor().post([] {});  // wakes the main loop to see it
  }(rt, seen, finished));
  ASSERT_TRUE(main.run_until([&] { return finished.load(); }, std::chrono::seconds(30)));
  EXPECT_EQ(seen, main_id);
}

TEST(Runtime, CompletionDeliversFromAnotherThreadWithoutHoldingAWorker) {
  // One worker only: if waiting for the completion held it, the second task
  // could never run and complete the first.
  Runtime rt(1);
  Completion<int> c(rt);
  std::promise<int> done;
  rt.spawn([](Completion<int> c, std::promise<int>& done) -> Task<void> {
    done.set_value(co_await c);
  }(c, done));
  rt.spawn([](Completion<int> c) -> Task<void> {
    c.complete(7);
    c.complete(8);  // later completions are ignored
    co_return;
  }(c));
  EXPECT_EQ(done.get_future().get(), 7);
}

TEST(ThreadPool, BlockingPoolGrowsWhenAllThreadsAreBusy) {
  ThreadPool pool("test-pool", 0, 8);
  std::atomic<int> started{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  for (int i = 0; i < 4; ++i) {
    pool.post([&started, gate] {
      ++started;
      gate.wait();
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  EXPECT_GE(pool.thread_count(), 4u);
  release.set_value();
}
