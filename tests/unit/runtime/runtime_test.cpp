#include "framework/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/headless/headless_app.hpp"
#include "tests/support/server_timeouts.hpp"

using namespace tavu;

namespace {

runtime::Task<int> add_one(runtime::Runtime& rt, int v) {
  auto r = co_await rt.blocking([v] { return v + 1; });
  co_return r.value();
}

}  // namespace

TEST(Runtime, BlockingWorkResumesOnAWorkerWithItsValue) {
  runtime::Runtime rt(2);
  std::promise<std::pair<int, bool>> done;
  std::thread::id caller = std::this_thread::get_id();
  rt.spawn([](runtime::Runtime& rt, std::promise<std::pair<int, bool>>& done,
              std::thread::id caller) -> runtime::Task<void> {
    int v = co_await add_one(rt, 41);
    done.set_value({v, std::this_thread::get_id() != caller});
  }(rt, done, caller));
  auto [v, other_thread] = done.get_future().get();
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(other_thread);
}

TEST(Runtime, ExceptionInBlockingWorkBecomesTheError) {
  runtime::Runtime rt(2);
  std::promise<std::string> done;
  rt.spawn([](runtime::Runtime& rt, std::promise<std::string>& done) -> runtime::Task<void> {
    auto r = co_await rt.blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    done.set_value(r.ok() ? "ok" : r.error());
  }(rt, done));
  EXPECT_EQ(done.get_future().get(), "task failed: disk on fire");
}

TEST(Runtime, OnMainRunsOnTheMainQueue) {
  runtime::Runtime rt(2);
  headless::MainQueue main;
  rt.set_main_executor(&main);
  std::atomic<bool> finished{false};
  std::thread::id main_id = std::this_thread::get_id();
  std::thread::id seen;
  bool ran_ok = false;
  rt.spawn([](runtime::Runtime& rt, std::thread::id& seen, bool& ran_ok,
              std::atomic<bool>& finished) -> runtime::Task<void> {
    auto ran = co_await rt.on_main([&seen] { seen = std::this_thread::get_id(); });
    ran_ok = ran.ok();
    rt.main_executor().post([&finished] { finished = true; });
  }(rt, seen, ran_ok, finished));
  ASSERT_TRUE(main.run_until([&] { return finished.load(); }, tavu::testing::HUNG_PEER_TIMEOUT));
  EXPECT_TRUE(ran_ok);
  EXPECT_EQ(seen, main_id);
}

TEST(Runtime, CompletionDeliversFromAnotherThreadWithoutHoldingAWorker) {
  // One worker only: if waiting for the completion held it, the second task
  // could never run and complete the first.
  runtime::Runtime rt(1);
  runtime::Completion<int> c(rt);
  std::promise<int> done;
  rt.spawn([](runtime::Completion<int> c, std::promise<int>& done) -> runtime::Task<void> {
    done.set_value(co_await c);
  }(c, done));
  rt.spawn([](runtime::Completion<int> c) -> runtime::Task<void> {
    c.complete(7);
    c.complete(8);  // later completions are ignored
    co_return;
  }(c));
  EXPECT_EQ(done.get_future().get(), 7);
}

TEST(ThreadPool, BlockingPoolGrowsWhenAllThreadsAreBusy) {
  runtime::ThreadPool pool("test-pool", 0, 8);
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

namespace {

// Opens a gate when it goes out of scope: declared after the objects under
// test, it lets their work go on only once their destruction has begun.
struct OpenOnExit {
  std::promise<void> gate;
  ~OpenOnExit() { gate.set_value(); }
};

}  // namespace

TEST(Runtime, MainQueueDeclaredAfterTheRuntimeOutlivesItsPosters) {
  // The queue is destroyed first here; a task still on its way to post to it
  // must find it alive, and the job it posts goes with the queue.
  auto token = std::make_shared<int>(0);
  {
    runtime::Runtime rt(2);
    headless::MainQueue main;
    rt.set_main_executor(&main);
    OpenOnExit open;
    auto gate = open.gate.get_future().share();
    rt.spawn([](runtime::Runtime& rt, std::shared_future<void> gate,
                std::shared_ptr<int> token) -> runtime::Task<void> {
      // By reference: GCC 12 destroys the captures of a lambda temporary inside
      // a co_await expression twice.
      (void)co_await rt.blocking([&gate] { gate.wait(); });
      rt.main_executor().post([token] {});
    }(rt, gate, token));
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(Runtime, ShutdownFinishesBlockingWorkPostedWhileItStops) {
  std::atomic<bool> second_ran{false}, task_ended{false};
  {
    runtime::Runtime rt(2);
    OpenOnExit open;
    auto gate = open.gate.get_future().share();
    rt.spawn([](runtime::Runtime& rt, std::shared_future<void> gate, std::atomic<bool>& second_ran,
                std::atomic<bool>& task_ended) -> runtime::Task<void> {
      // By reference: GCC 12 destroys the captures of a lambda temporary inside
      // a co_await expression twice.
      (void)co_await rt.blocking([&gate] { gate.wait(); });
      // Posted to the blocking pool while ~Runtime is already waiting.
      (void)co_await rt.blocking([&second_ran] { second_ran = true; });
      task_ended = true;
    }(rt, gate, second_ran, task_ended));
  }
  EXPECT_TRUE(second_ran);
  EXPECT_TRUE(task_ended);
}

TEST(ThreadPool, ShutdownRunsWorkPostedByItsJobsAndThenRefusesVisibly) {
  runtime::ThreadPool pool("test-pool", 1, 1);
  std::atomic<int> ran{0};
  pool.post([&] {
    ++ran;
    pool.post([&] { ++ran; });
  });
  pool.shutdown();
  EXPECT_EQ(ran.load(), 2);

  auto token = std::make_shared<int>(0);
  ::testing::internal::CaptureStderr();
  pool.post([token, &ran] { ++ran; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(token.use_count(), 1);  // released, not kept in a dead queue
  EXPECT_NE(err.find("test-pool: work posted after shutdown was refused"), std::string::npos);
}
