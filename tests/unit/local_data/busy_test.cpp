/*
 * Tests the process-wide BusyRegistry and the BusyGuard handles from mark_conversation_busy and
 * mark_wipe_running. It then checks that local_conv_delete and local_data_wipe hold those marks
 * while their filesystem work runs, and drop them after success and every failure. A hook
 * installed with set_fs_hook_for_tests is called at filesystem steps: observe samples the registry
 * from inside the work and explode throws. All tests share the singleton, so each uses its own
 * conversation ids and compares wipe counts against a baseline.
 */
#include "src/local_data/busy.hpp"

#include <thread>

#include "src/local_data/anchored_fs.hpp"
#include "src/local_data/commands.hpp"
#include "tests/unit/local_data/temp_tree.hpp"

namespace tavu::local_data {
namespace {

using test::FakeApp;
using test::run_task;
using test::ScopedEnv;
using test::TempTree;

BusyRegistry& reg() { return BusyRegistry::instance(); }

// Conversation marks are not counted per id: one release clears the id for both guards.
TEST(BusyRegistry, OverlappingMarksOfOneConversation) {
  // Held in std::optional so reset() releases the guard at a chosen point.
  std::optional<BusyGuard> first = mark_conversation_busy("local-r1");
  std::optional<BusyGuard> second = mark_conversation_busy("local-r1");
  EXPECT_TRUE(reg().contains("local-r1"));
  first.reset();  // the first release removes the mark...
  EXPECT_FALSE(reg().contains("local-r1"));
  second.reset();  // ...and the second finds nothing to remove
  EXPECT_FALSE(reg().contains("local-r1"));
}

TEST(BusyRegistry, GuardsReleaseOnceWhateverHappens) {
  {
    BusyGuard g = mark_conversation_busy("local-r2");
    BusyGuard moved = std::move(g);
    // The moved-from guard owns nothing, so the mark stays.
    g.release();  // moved from: no effect
    EXPECT_TRUE(reg().contains("local-r2"));
    moved.release();
    EXPECT_FALSE(reg().contains("local-r2"));
    BusyGuard again = mark_conversation_busy("local-r2");
    // A guard releases at most once, even after another guard marks the same id again.
    moved.release();  // already released: must not undo the new mark
    EXPECT_TRUE(reg().contains("local-r2"));
  }
  EXPECT_FALSE(reg().contains("local-r2"));
  // The destructor releases during exception unwinding too.
  try {
    BusyGuard g = mark_conversation_busy("local-r3");
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(reg().contains("local-r3"));
}

// Unlike conversation marks, wipe marks are counted, two guards giving base + 2.
TEST(BusyRegistry, WipeCount) {
  std::int64_t base = reg().wipe_count();
  {
    BusyGuard a = mark_wipe_running();
    BusyGuard b = mark_wipe_running();
    EXPECT_EQ(reg().wipe_count(), base + 2);
  }
  EXPECT_EQ(reg().wipe_count(), base);
}

// Eight threads run 1000 iterations each. Ids cycle through five values via (i + n) % 5, so
// threads mark and release the same ids concurrently. At the end every id must be clear and the
// wipe count back to zero.
TEST(BusyRegistry, ManyThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      for (int n = 0; n < 1000; ++n) {
        BusyGuard c = mark_conversation_busy("local-t" + std::to_string((i + n) % 5));
        BusyGuard w = mark_wipe_running();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(reg().contains("local-t" + std::to_string(i)));
  EXPECT_EQ(reg().wipe_count(), 0);
}

// What the commands hold while their removal work runs, seen from inside it.
std::atomic<int> g_seen_busy{-1};
// Atomics because the hook may run on a runtime thread rather than the test's. The value -1 means
// the hook never reached open_dir.
std::atomic<std::int64_t> g_seen_wipes{-1};
const char* g_watch = "local-busy1";

// Samples only at open_dir and returns 0, which lets the filesystem step proceed.
int observe(FsStep step, int, const char*) {
  if (step == FsStep::open_dir) {
    g_seen_busy = reg().contains(g_watch) ? 1 : 0;
    g_seen_wipes = reg().wipe_count();
  }
  return 0;
}

// Throws inside the blocking work, which the commands report as "task failed: " plus the message.
int explode(FsStep, int, const char*) { throw std::runtime_error("disk on fire"); }

// TearDown clears the hook so a failed assertion cannot leave it installed. HOME is pointed into
// the temporary tree, and must be declared after t because it uses t.
class CommandMarks : public ::testing::Test {
 protected:
  void TearDown() override { set_fs_hook_for_tests(nullptr); }
  runtime::Runtime rt{2, 4};
  TempTree t;
  ScopedEnv home{"HOME", t.at("home").c_str()};
};

// The first delete removes the file, so it is recreated before the wipe. During the wipe the count
// seen is exactly 1.
TEST_F(CommandMarks, HeldWhileRemovingReleasedAfter) {
  t.file("data/byo/local-busy1/x");
  auto app = std::make_shared<FakeApp>(rt, t.at("data"));
  set_fs_hook_for_tests(observe);
  auto r = run_task(rt, local_conv_delete(app, "local-busy1", "", ""));
  ASSERT_TRUE(r);
  EXPECT_EQ(g_seen_busy.load(), 1);
  EXPECT_FALSE(reg().contains("local-busy1"));

  t.file("data/byo/local-busy1/x");
  auto w = run_task(rt, local_data_wipe(app, {}));
  ASSERT_TRUE(w);
  EXPECT_EQ(g_seen_wipes.load(), 1);
  EXPECT_EQ(reg().wipe_count(), 0);
}

// Without a data folder, delete and wipe return the folder error, while local_data_present reports
// false instead of failing.
TEST_F(CommandMarks, ReleasedOnEveryFailure) {
  // No data folder.
  auto lost = std::make_shared<FakeApp>(rt, fail("unknown path"));
  auto r = run_task(rt, local_conv_delete(lost, "local-busy2", "codex", ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
  EXPECT_FALSE(reg().contains("local-busy2"));
  auto w = run_task(rt, local_data_wipe(lost, {}));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "unknown path");
  auto p = run_task(rt, local_data_present(lost));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dump(), "false");

  // The blocking task fails.
  t.file("data/byo/local-busy2/x");
  auto app = std::make_shared<FakeApp>(rt, t.at("data"));
  set_fs_hook_for_tests(explode);
  r = run_task(rt, local_conv_delete(app, "local-busy2", "", ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "task failed: disk on fire");
  EXPECT_FALSE(reg().contains("local-busy2"));
  w = run_task(rt, local_data_wipe(app, {}));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "task failed: disk on fire");
  EXPECT_EQ(reg().wipe_count(), 0);
  set_fs_hook_for_tests(nullptr);

  // An invalid id is refused before anything else.
  size_t before = reg().busy_count();
  r = run_task(rt, local_conv_delete(app, "local-busy.2", "", ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "geçersiz sohbet kimliği");
  EXPECT_EQ(reg().busy_count(), before);
  EXPECT_TRUE(t.has("data/byo/local-busy2/x"));
}

}  // namespace
}  // namespace tavu::local_data
