// Mounts below the data folder and the user's Claude folder: a removal, the
// wipe, the listings and the presence check never enter one, and every file
// on a mounted file system survives. Runs in a private mount namespace.
#include <cstring>
#include <functional>

#include "src/local_data/anchored_fs.hpp"
#include "src/local_data/removal.hpp"
#include "src/local_data/wipe.hpp"
#include "tests/unit/local_data/private_mounts.hpp"
#include "tests/unit/local_data/temp_tree.hpp"

namespace tavu::local_data {
namespace {

using test::Mounts;
using test::TempTree;
using Strings = std::vector<std::string>;
using Snapshot = std::map<std::string, std::string>;

const std::string LEFT = ": mount point left alone";

Strings texts(const std::vector<Path>& v) {
  Strings out;
  for (const auto& p : v) out.push_back(p.native());
  return out;
}

class MountBelowRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::private_mounts_error().empty()) {
      GTEST_SKIP() << "no private mount namespace: " << test::private_mounts_error();
    }
  }
  void TearDown() override {
    set_fs_hook_for_tests(nullptr);
    for (const auto& [rel, before] : watched) {
      EXPECT_EQ(t.snapshot(rel), before) << "a mounted file system changed under " << rel;
    }
  }

  // A tmpfs at `rel` holding `files`; its contents are checked at the end.
  void tmpfs(const std::string& rel, const Strings& files) {
    mounts.tmpfs(t.at(rel));
    for (const auto& f : files) t.file(rel + "/" + f, "on tmpfs");
    watched[rel] = t.snapshot(rel);
  }
  // A folder elsewhere in the same file system, holding `files`, bound at
  // `rel` (same device as its parent: only the mount tells them apart).
  void bind(const std::string& rel, const Strings& files) {
    std::string src = "elsewhere/" + std::to_string(watched.size());
    for (const auto& f : files) t.file(src + "/" + f, "bound");
    t.dir(src);
    mounts.bind(t.at(src), t.at(rel));
    watched[rel] = t.snapshot(rel);
  }

  TempTree t;
  Mounts mounts;  // undone before the tree goes
  Path d = t.at("data");
  Path k = t.at("home/.claude");
  std::map<std::string, Snapshot> watched;
};

TEST_F(MountBelowRoot, ConversationRemovalLeavesMountsWhereverTheyAre) {
  const std::string conv = "local-m";
  std::string p = mangle_project_name(join(d, "byo/local-m/work").native());
  t.file("data/byo/local-m/work/a.txt");
  t.file("data/byo/local-m/work/sub/b.txt");
  bind("data/byo/local-m/work/proj", {"src/main.cpp", "README"});  // inside a planned folder
  tmpfs("data/codex/local-m", {"rollout.jsonl"});                  // a planned folder itself
  t.file("data/claude-home/projects/" + p + "/t.jsonl");
  bind("home/.claude/projects/" + p, {"t.jsonl"});  // below the Claude root
  ASSERT_FALSE(HasFatalFailure());

  auto r = plan_conversation_removal(d, conv, EngineKind::claude, "", k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->removed, Strings{"claude-home/projects/" + p});
  EXPECT_EQ(r->skipped,
            (Strings{p + LEFT, "byo/local-m/work/proj" + LEFT, "codex/local-m" + LEFT}));
  // Everything of ours around the mount went; the folders holding it stay.
  EXPECT_FALSE(t.has("data/byo/local-m/work/a.txt"));
  EXPECT_FALSE(t.has("data/byo/local-m/work/sub"));
  EXPECT_TRUE(t.has("data/byo/local-m/work/proj/src/main.cpp"));

  // Asked again, only the mounts are there to be noted.
  r = plan_conversation_removal(d, conv, EngineKind::claude, "", k);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->removed, Strings{});
  EXPECT_EQ(r->skipped.size(), 3u);
}

TEST_F(MountBelowRoot, WipeAndPresenceNeitherEnterNorCountThroughMounts) {
  // Mounts on the way to listed paths: what lies behind them is not ours.
  bind("data/claude-home", {"projects/p/t.jsonl", "history.jsonl", "todos/a.json"});
  tmpfs("data/opencode/xdg/data/opencode", {"storage/s", "opencode.db", "log/x"});
  bind("data/codex-home", {"state_1.sqlite", "sessions/2025/rollout-x-abc.jsonl"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(any_local_data_present(d));
  EXPECT_EQ(local_data_paths(d).size(), 29u);  // nothing listed from a mounted folder
  RemovalReport none = wipe_local_data(d, {}, k);
  EXPECT_EQ(none.removed, Strings{});
  EXPECT_EQ(none.skipped, Strings{});

  // A mount at a listed path counts, like a link would, and stays with a note;
  // conversation folders found inside it are not taken for ours.
  tmpfs("data/byo", {"local-inside/work/x"});
  t.file("home/.claude/projects/" + mangle_project_name(join(d, "byo/local-inside/work").native()) +
         "/t.jsonl");
  t.file("data/grok/home/.grok/logs/l");
  watched["home"] = t.snapshot("home");
  EXPECT_TRUE(any_local_data_present(d));
  RemovalReport r = wipe_local_data(d, {}, k);
  EXPECT_EQ(r.removed, Strings{"grok/home/.grok/logs"});
  EXPECT_EQ(r.skipped, Strings{"byo" + LEFT});
  EXPECT_TRUE(any_local_data_present(d));  // the mount is still there
}

TEST_F(MountBelowRoot, ListingsAndTheRolloutSearchStopAtMounts) {
  t.dir("data/byo/local-a");
  bind("data/byo/local-b", {"x"});
  tmpfs("data/byo/local-c", {"y"});
  t.file("data/codex-home/sessions/2025/01/rollout-1-abc.jsonl");
  bind("data/codex-home/sessions/2024", {"01/rollout-2-abc.jsonl"});
  tmpfs("data/codex-home/archived_sessions", {"rollout-3-abc.jsonl"});
  tmpfs("data/cursor/home/.cursor/projects/p", {"agent-transcripts/abc.jsonl"});
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(texts(list_subdirectories(join(d, "byo"), d)), Strings{join(d, "byo/local-a")});
  EXPECT_EQ(texts(list_dir_entries(join(d, "byo/local-b"), d)), Strings{});
  EXPECT_EQ(texts(list_dir_entries(join(d, "cursor/home/.cursor/projects/p/agent-transcripts"), d)),
            Strings{});

  for (EngineKind e : {EngineKind::codex, EngineKind::cursor}) {
    auto r = plan_conversation_removal(d, "local-a", e, "abc", k);
    ASSERT_TRUE(r);
    if (e == EngineKind::codex) {
      EXPECT_EQ(r->removed,
                (Strings{"byo/local-a", "codex-home/sessions/2025/01/rollout-1-abc.jsonl"}));
    } else {
      EXPECT_EQ(r->removed, Strings{});
    }
    EXPECT_EQ(r->skipped, Strings{});
  }
}

// The hook mounts a file system on a folder just before the removal opens it:
// after the removal saw a plain folder, before it has a handle on it.
const char* g_late_name = nullptr;
std::function<void(const Path&)> g_mount_late;
int g_mounted = 0;

int mount_before_open(FsStep step, int dirfd, const char* name) {
  if (step != FsStep::open_dir || std::strcmp(name, g_late_name) != 0) return 0;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  g_mount_late(Path(std::filesystem::read_symlink(link)) / name);
  ++g_mounted;
  return 0;
}

TEST_F(MountBelowRoot, MountAppearingBeforeTheOpenIsNotEntered) {
  struct Case {
    const char* name;  // the folder that is mounted on at the last moment
    bool same_device;  // a bind mount of this file system, else a tmpfs
    std::string note;  // the path the note names
    Strings removed;
  } cases[] = {
      {"late", true, "byo/local-abc/late", {"codex-home/history.jsonl"}},
      {"late", false, "byo/local-abc/late", {"codex-home/history.jsonl"}},
      {"byo", true, "byo", {"codex-home/history.jsonl"}},
      {"byo", false, "byo", {"codex-home/history.jsonl"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.same_device ? " bind" : " tmpfs"));
    std::string src = "late-src/" + std::to_string(round++);
    t.file(src + "/kept", "mounted late");
    t.file("data/byo/local-abc/late/mine");
    t.file("data/byo/local-abc/other");
    t.file("data/codex-home/history.jsonl");
    g_late_name = c.name;
    g_mounted = 0;
    std::string watch;
    g_mount_late = [&](const Path& at) {
      watch = std::filesystem::relative(at, t.root()).native();
      if (c.same_device) {
        mounts.bind(t.at(src), at);
      } else {
        mounts.tmpfs(at);
        t.file(watch + "/kept", "mounted late");
      }
      watched[watch] = t.snapshot(watch);
    };
    set_fs_hook_for_tests(mount_before_open);
    RemovalReport r = wipe_local_data(d, {}, k);
    set_fs_hook_for_tests(nullptr);
    ASSERT_EQ(g_mounted, 1);
    EXPECT_EQ(r.removed, c.removed);
    EXPECT_EQ(r.skipped, Strings{c.note + LEFT});
    EXPECT_TRUE(t.has(watch + "/kept"));
    if (std::string(c.name) == "late") {
      EXPECT_FALSE(t.has("data/byo/local-abc/other"));
    }
    // Clear the ground for the next case.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(t.snapshot(watch), watched[watch]);
    watched.erase(watch);
    ASSERT_EQ(::umount2(t.at(watch).c_str(), MNT_DETACH), 0);
    std::error_code ec;
    std::filesystem::remove_all(t.at("data"), ec);
  }
}

}  // namespace
}  // namespace tavu::local_data

int main(int argc, char** argv) {
  // Before gtest or anything else can start a thread.
  tavu::local_data::test::enter_private_mounts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
