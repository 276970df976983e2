// Trees that try to lead a removal outside its root: links at every level,
// folders swapped for links while the removal runs, and entries that cannot
// be removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "src/local_data/anchored_fs.hpp"
#include "src/local_data/removal.hpp"
#include "src/local_data/wipe.hpp"
#include "tests/unit/local_data/temp_tree.hpp"

namespace tavu::local_data {
namespace {

using test::TempTree;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A tree outside the data folder that links point into; it must survive.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto n : {"projects/p/t.jsonl", "sessions/s/x", "logs/l", "todos/abc.json",
                   "history.jsonl", "brain/abc/x", "chats/h/abc/x", "state_1.sqlite",
                   "2025/rollout-abc.jsonl", "deep/a/b/c"}) {
      t.file(std::string("outside/") + n);
    }
    before = t.snapshot("outside");
  }
  void TearDown() override {
    set_fs_hook_for_tests(nullptr);
    EXPECT_EQ(t.snapshot("outside"), before) << "something outside the data folder changed";
  }
  Path out(const std::string& rel = "") { return t.at(rel.empty() ? "outside" : "outside/" + rel); }

  TempTree t;
  Path d = t.at("data");
  Path k = t.at("home/.claude");
  std::map<std::string, std::string> before;
};

TEST_F(Hostile, LinksAtEveryLevelAreRemovedAsLinksOrNotPassed) {
  // Links as listed paths: removed themselves.
  t.link("data/codex", out());
  t.link("data/claude-home/history.jsonl", out("history.jsonl"));
  t.link("data/cursor/home/.cursor/chats", out("chats"));
  // Links inside listed folders, at several depths.
  t.file("data/byo/local-abc/work/real.txt");
  t.link("data/byo/local-abc/work/to-dir", out());
  t.link("data/byo/local-abc/work/to-file", out("history.jsonl"));
  t.link("data/byo/local-abc/work/deeper/to-deep", out("deep"));
  t.link("data/byo/local-abc/dangling", t.at("nowhere"));
  // Links on the way to listed paths: never passed through.
  t.link("data/grok/home/.grok", out());
  t.link("data/agy/home", out());
  t.link("data/codex-home", out());
  t.link("data/opencode/xdg/data", out());
  t.dir("data/claude-home");
  t.link("data/claude-home/projects", out("projects"));
  // The user's Claude folder: a project folder that is a link.
  std::string p = mangle_project_name(join(d, "byo/local-abc/work").native());
  t.link("home/.claude/projects/" + p, out("projects"));

  EXPECT_TRUE(any_local_data_present(d));
  RemovalReport r = wipe_local_data(d, {"local-abc"}, k);
  EXPECT_EQ(sorted(r.removed), sorted({p, "byo", "codex", "claude-home/projects",
                                       "claude-home/history.jsonl", "cursor/home/.cursor/chats"}));
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_FALSE(t.has("data/byo"));
  EXPECT_FALSE(t.has("home/.claude/projects/" + p));
  // What is left is only reachable through links, and is not data any more.
  EXPECT_FALSE(any_local_data_present(d));
}

TEST_F(Hostile, LinkedWayDuringConversationRemoval) {
  t.link("data/grok/home/.grok", out());
  t.link("data/codex-home/sessions", out());
  t.link("data/claude-home", out());
  t.link("data/cursor/home/.cursor/chats", out("chats"));
  t.file("data/byo/local-abc/x");
  for (EngineKind e :
       {EngineKind::claude, EngineKind::codex, EngineKind::cursor, EngineKind::grok}) {
    auto r = plan_conversation_removal(d, "local-abc", e, "abc", k);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->skipped.empty());
    for (const auto& rem : r->removed) EXPECT_EQ(rem, "byo/local-abc");
  }
}

TEST_F(Hostile, ProjectNamesAreNotTakenFromBehindALink) {
  // With "byo" a link, the working folder's canonical form lies outside the
  // data folder and would name another folder's Claude project.
  t.dir("outside/local-abc/work");
  before = t.snapshot("outside");
  t.link("data/byo", out());
  std::string behind = mangle_project_name(fs::canonical(out("local-abc/work")).native());
  t.file("home/.claude/projects/" + behind + "/t.jsonl");
  EXPECT_EQ(claude_project_names(d, "local-abc"),
            Strings{mangle_project_name(join(d, "byo/local-abc/work").native())});
  RemovalReport r = wipe_local_data(d, {"local-abc"}, k);
  EXPECT_EQ(r.removed, Strings{"byo"});
  EXPECT_TRUE(t.has("home/.claude/projects/" + behind));
}

TEST_F(Hostile, RootReachedThroughALinkIsUsed) {
  t.file("real-data/byo/local-abc/x");
  t.link("data", t.at("real-data"));
  RemovalReport r = wipe_local_data(d, {}, k);
  EXPECT_EQ(r.removed, Strings{"byo"});
  EXPECT_FALSE(t.has("real-data/byo"));
}

// The hook swaps a folder for a link to the outside tree just before the
// removal opens it.
Path g_swap_parent_name;
const char* g_swap_name = nullptr;
Path g_swap_target;
Path g_swap_moved_to;
int g_swaps = 0;

int swap_before_open(FsStep step, int dirfd, const char* name) {
  if (step != FsStep::open_dir || std::strcmp(name, g_swap_name) != 0) return 0;
  EXPECT_EQ(::renameat(dirfd, name, AT_FDCWD, g_swap_moved_to.c_str()), 0);
  EXPECT_EQ(::symlinkat(g_swap_target.c_str(), dirfd, name), 0);
  ++g_swaps;
  return 0;
}

TEST_F(Hostile, FolderSwappedForALinkBeforeItIsOpened) {
  t.file("data/byo/local-abc/work/sub/a");
  t.file("data/byo/local-abc/work/sub/b/c");
  t.file("data/byo/local-abc/work/z");
  t.dir("moved");
  g_swap_name = "sub";
  g_swap_target = out();
  g_swap_moved_to = t.at("moved/sub");
  g_swaps = 0;
  set_fs_hook_for_tests(swap_before_open);
  RemovalReport r = wipe_local_data(d, {}, k);
  set_fs_hook_for_tests(nullptr);
  EXPECT_EQ(g_swaps, 1);
  EXPECT_EQ(r.removed, Strings{"byo"});
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_TRUE(t.has("moved/sub/b/c"));  // moved away before the removal reached it
}

TEST_F(Hostile, ListedFolderSwappedForALinkBeforeItIsOpened) {
  t.file("data/byo/local-abc/x");
  t.dir("moved");
  g_swap_name = "byo";
  g_swap_target = out();
  g_swap_moved_to = t.at("moved/byo");
  g_swaps = 0;
  set_fs_hook_for_tests(swap_before_open);
  RemovalReport r = wipe_local_data(d, {}, k);
  set_fs_hook_for_tests(nullptr);
  EXPECT_EQ(g_swaps, 1);
  EXPECT_EQ(r.removed, Strings{"byo"});  // the link that took its place
  EXPECT_FALSE(t.has("data/byo"));
  EXPECT_TRUE(t.has("moved/byo/local-abc/x"));
}

TEST_F(Hostile, RacingSwapsNeverReachOutside) {
  // Another thread keeps turning folders inside the tree into links to the
  // outside tree and back while the removal runs.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 50; ++i) {
      t.file("data/byo/local-abc/f" + std::to_string(i));
      t.file("data/byo/local-abc/w" + std::to_string(i) + "/x");
    }
    std::atomic<bool> done{false};
    std::thread racer([&] {
      Path base = t.at("data/byo/local-abc");
      std::string tmp = base.native() + "/tmp-link";
      for (int n = 0; !done.load(); n = (n + 1) % 50) {
        std::string w = base.native() + "/w" + std::to_string(n);
        ::unlink(tmp.c_str());
        if (::symlink(out().c_str(), tmp.c_str()) != 0) continue;
        // Atomically puts the link where a folder was (when there still is one).
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, w.c_str(), RENAME_EXCHANGE) == 0) {
          ::rename(w.c_str(), (w + "-was").c_str());
        }
      }
    });
    RemovalReport r = wipe_local_data(d, {}, k);
    done = true;
    racer.join();
    for (const auto& s : r.skipped) EXPECT_EQ(s.rfind("byo: ", 0), 0u) << s;
    std::error_code ec;
    std::filesystem::remove_all(t.at("data"), ec);  // what the racer re-created
    ASSERT_EQ(t.snapshot("outside"), before) << "round " << round;
  }
}

// Injected failures: the removal of one entry fails with the given error.
const char* g_fail_name = nullptr;
FsStep g_fail_step = FsStep::unlink;
int g_fail_errno = 0;

int fail_one(FsStep step, int, const char* name) {
  return step == g_fail_step && std::strcmp(name, g_fail_name) == 0 ? g_fail_errno : 0;
}

TEST_F(Hostile, SingleFailuresBecomeNotesAndTheRestGoes) {
  t.file("data/byo/local-abc/work/busy.bin");
  t.file("data/byo/local-abc/work/other");
  t.file("data/byo/local-def/x");
  t.file("data/codex-home/history.jsonl");
  t.file("data/claude-home/history.jsonl");
  g_fail_name = "busy.bin";
  g_fail_step = FsStep::unlink;
  g_fail_errno = EBUSY;
  set_fs_hook_for_tests(fail_one);
  RemovalReport r = wipe_local_data(d, {}, k);
  set_fs_hook_for_tests(nullptr);
  EXPECT_EQ(r.skipped, Strings{"byo: Device or resource busy (os error 16)"});
  EXPECT_EQ(r.removed, (Strings{"claude-home/history.jsonl", "codex-home/history.jsonl"}));
  EXPECT_TRUE(t.has("data/byo/local-abc/work/busy.bin"));
  EXPECT_FALSE(t.has("data/byo/local-abc/work/other"));
  EXPECT_FALSE(t.has("data/byo/local-def"));

  // Listed files themselves.
  g_fail_name = "history.jsonl";
  g_fail_errno = EACCES;
  t.file("data/claude-home/history.jsonl");
  t.file("data/codex-home/history.jsonl");
  set_fs_hook_for_tests(fail_one);
  RemovalReport r2 = wipe_local_data(d, {}, k);
  set_fs_hook_for_tests(nullptr);
  EXPECT_EQ(r2.removed, Strings{"byo"});
  EXPECT_EQ(r2.skipped, (Strings{"claude-home/history.jsonl: Permission denied (os error 13)",
                                 "codex-home/history.jsonl: Permission denied (os error 13)"}));
}

TEST_F(Hostile, ImmutableFolderCannotBeRemoved) {
  t.file("data/byo/local-abc/work/kept");
  t.file("data/byo/local-def/gone");
  t.file("data/codex-home/history.jsonl");
  if (!t.set_immutable(t.at("data/byo/local-abc/work"), true)) {
    GTEST_SKIP() << "this file system has no immutable attribute";
  }
  RemovalReport r = wipe_local_data(d, {}, k);
  EXPECT_EQ(r.skipped, Strings{"byo: Operation not permitted (os error 1)"});
  EXPECT_EQ(r.removed, Strings{"codex-home/history.jsonl"});
  EXPECT_TRUE(t.has("data/byo/local-abc/work/kept"));
  EXPECT_FALSE(t.has("data/byo/local-def"));

  auto c = plan_conversation_removal(d, "local-abc", EngineKind::codex, "abc", k);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->skipped, Strings{"byo/local-abc: Operation not permitted (os error 1)"});
  t.set_immutable(t.at("data/byo/local-abc/work"), false);
}

TEST_F(Hostile, DeepTreeIsRemoved) {
  std::string rel = "data/byo/local-abc";
  for (int i = 0; i < 300; ++i) rel += "/d";
  t.file(rel + "/leaf");
  t.link(rel + "/out", out());
  RemovalReport r = wipe_local_data(d, {}, k);
  EXPECT_EQ(r.removed, Strings{"byo"});
  EXPECT_TRUE(r.skipped.empty());
}

}  // namespace
}  // namespace tavu::local_data
