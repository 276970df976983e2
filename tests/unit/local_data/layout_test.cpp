/*
 * Checks how the local data folder is laid out. local_data_paths must give 29 fixed relative paths
 * in a set order, with database files that exist on disk placed right after their group, and
 * nothing found through linked folders. The listing helpers must return only real entries with
 * UTF-8 names, and refuse a link on the way below a root. The file also covers join,
 * external_claude_dir (which reads HOME) and the compact JSON of report_json. The helpers relative
 * and names turn the returned paths into strings that can be compared.
 */
#include "src/local_data/layout.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "tests/unit/local_data/temp_tree.hpp"

namespace tavu::local_data {
namespace {

using test::ScopedEnv;
using test::TempTree;

// The expected output of local_data_paths, relative to the data folder, when no database files
// exist. Tests compare by position and derive indexes from it, so a change in the layout's order
// must be made here too.
const std::vector<std::string> FIXED = {
    "byo",
    "codex",
    "claude-home/projects",
    "claude-home/file-history",
    "claude-home/session-env",
    "claude-home/todos",
    "claude-home/debug",
    "claude-home/shell-snapshots",
    "claude-home/sessions",
    "claude-home/paste-cache",
    "claude-home/history.jsonl",
    "codex-home/sessions",
    "codex-home/archived_sessions",
    "codex-home/history.jsonl",
    "codex-home/log",
    "agy/home/.gemini/antigravity-cli/brain",
    "agy/home/.gemini/antigravity-cli/conversations",
    "agy/home/.gemini/antigravity-cli/annotations",
    "agy/home/.gemini/antigravity-cli/implicit",
    "agy/home/.gemini/antigravity-cli/jetbox_summaries_proto.pb",
    "agy/home/.gemini/antigravity-cli/cache/last_conversations.json",
    "cursor/home/.cursor/chats",
    "cursor/home/.cursor/projects",
    "grok/home/.grok/sessions",
    "grok/home/.grok/logs",
    "opencode/xdg/data/opencode/storage",
    "opencode/xdg/data/opencode/snapshot",
    "opencode/xdg/data/opencode/log",
    "opencode/xdg/state/opencode/prompt-history.jsonl",
};

// Strips "<base>/" from each path. rfind(prefix, 0) == 0 is a prefix test. A path outside base
// fails the expectation but is still cut at the prefix length.
std::vector<std::string> relative(const std::vector<Path>& paths, const Path& base) {
  std::vector<std::string> out;
  std::string prefix = base.native() + "/";
  for (const auto& p : paths) {
    EXPECT_EQ(p.native().rfind(prefix, 0), 0u) << p;
    out.push_back(p.native().substr(prefix.size()));
  }
  return out;
}

// Keeps only file names and sorts them, so assertions do not depend on the order of directory
// iteration.
std::vector<std::string> names(const std::vector<Path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LocalDataPaths, FixedPathsInOrderForMissingOrEmptyFolder) {
  TempTree t;
  // Guards the count of 29 that later tests add to and index against.
  EXPECT_EQ(FIXED.size(), 29u);
  // A folder that does not exist still yields the full list, so the fixed entries come from names,
  // not from checking what exists.
  EXPECT_EQ(relative(local_data_paths(t.at("missing")), t.at("missing")), FIXED);
  t.dir("empty");
  EXPECT_EQ(relative(local_data_paths(t.at("empty")), t.at("empty")), FIXED);
}

TEST(LocalDataPaths, DatabaseFilesFollowTheirFixedGroup) {
  TempTree t;
  // Only state_5.sqlite, state_5.sqlite-wal and logs_2.sqlite (plus the logs_1.sqlite-shm folder
  // below) are expected. Upper case, a .db extension, a leading character and a bare prefix are
  // decoys that must not be listed.
  for (auto n : {"state_5.sqlite", "state_5.sqlite-wal", "logs_2.sqlite", "STATE_1.sqlite",
                 "state_x.db", "xlogs_.sqlite", "logs_"}) {
    t.file(std::string("d/codex-home/") + n);
  }
  t.dir("d/codex-home/logs_1.sqlite-shm");  // a folder with a matching name counts too
  for (auto n : {"conversation_summaries.db", "conversation_summaries.db-wal",
                 "conversation_summaries.d", "xconversation_summaries.db"}) {
    t.file(std::string("d/agy/home/.gemini/antigravity-cli/") + n);
  }
  for (auto n : {"opencode.db", "opencode.db-shm", "opencode.dbx", "opencode.sqlite"}) {
    t.file(std::string("d/opencode/xdg/data/opencode/") + n);
  }
  t.file(
      "d/opencode/xdg/data/opencode/\xff"
      "opencode.db");  // not UTF-8: never listed

  auto rel = relative(local_data_paths(t.at("d")), t.at("d"));
  // 29 fixed entries, plus 4 codex-home files, 2 antigravity files and 3 opencode files, gives 38.
  ASSERT_EQ(rel.size(), 29u + 4 + 2 + 3);
  // The order inside a group of found files is not asserted, so each slice is sorted before it is
  // compared.
  auto group = [&](size_t from, size_t n) {
    std::vector<std::string> g(rel.begin() + from, rel.begin() + from + n);
    std::sort(g.begin(), g.end());
    return g;
  };
  // 15 = byo, codex, 9 of claude-home, 4 of codex-home.
  EXPECT_EQ(rel[14], "codex-home/log");
  // codex-home/log is FIXED[14]; the four found codex files take indexes 15 to 18 and push every
  // later fixed entry up by 4.
  EXPECT_EQ(group(15, 4), (std::vector<std::string>{
                              "codex-home/logs_1.sqlite-shm", "codex-home/logs_2.sqlite",
                              "codex-home/state_5.sqlite", "codex-home/state_5.sqlite-wal"}));
  // FIXED[20] plus the shift of 4 gives 24; the two antigravity database files follow at 25 and
  // 26.
  EXPECT_EQ(rel[24], "agy/home/.gemini/antigravity-cli/cache/last_conversations.json");
  EXPECT_EQ(group(25, 2), (std::vector<std::string>{
                              "agy/home/.gemini/antigravity-cli/conversation_summaries.db",
                              "agy/home/.gemini/antigravity-cli/conversation_summaries.db-wal"}));
  // FIXED[21] plus the shift of 4 + 2 gives 27.
  EXPECT_EQ(rel[27], "cursor/home/.cursor/chats");
  // FIXED[27] plus 6 gives 33. The opencode database files come after the data/opencode entries
  // and before the xdg/state one, which is last at index 37.
  EXPECT_EQ(rel[33], "opencode/xdg/data/opencode/log");
  EXPECT_EQ(group(34, 3), (std::vector<std::string>{"opencode/xdg/data/opencode/opencode.db",
                                                    "opencode/xdg/data/opencode/opencode.db-shm",
                                                    "opencode/xdg/data/opencode/opencode.dbx"}));
  EXPECT_EQ(rel.back(), "opencode/xdg/state/opencode/prompt-history.jsonl");
}

// A link at the group folder itself, or at any folder above it, hides the files behind it; only
// the fixed entries remain.
TEST(LocalDataPaths, LinkedFoldersAreNotListed) {
  TempTree t;
  t.file("elsewhere/state_1.sqlite");
  t.file("elsewhere/opencode.db");
  t.link("d/codex-home", t.at("elsewhere"));
  t.link("d/opencode/xdg", t.at("elsewhere"));  // a link further up the way
  EXPECT_EQ(relative(local_data_paths(t.at("d")), t.at("d")), FIXED);
}

// list_dir_entries keeps links, including dangling ones, but drops names that are not UTF-8.
// list_subdirectories keeps only real folders, not links to folders.
TEST(Listing, RealDirectoriesOnlyAndUtf8NamesOnly) {
  TempTree t;
  t.file("f/file");
  t.dir("f/sub");
  t.dir("f/\xfe\xff");
  t.file("outside/x");
  t.link("f/link-dir", t.at("outside"));
  t.link("f/link-file", t.at("outside/x"));
  t.link("f/dangling", t.at("nothing"));

  EXPECT_EQ(names(list_dir_entries(t.at("f"))),
            (std::vector<std::string>{"dangling", "file", "link-dir", "link-file", "sub"}));
  EXPECT_EQ(names(list_subdirectories(t.at("f"))), (std::vector<std::string>{"sub"}));
  // Entries come back as full paths directly under the listed folder.
  for (const auto& p : list_dir_entries(t.at("f"))) EXPECT_EQ(p.parent_path(), t.at("f"));

  t.link("g", t.at("f"));
  // Listing through a linked folder, a file or a missing path gives an empty result rather than an
  // error.
  EXPECT_TRUE(list_dir_entries(t.at("g")).empty());
  EXPECT_TRUE(list_subdirectories(t.at("g")).empty());
  EXPECT_TRUE(list_dir_entries(t.at("f/file")).empty());
  EXPECT_TRUE(list_dir_entries(t.at("missing")).empty());

  // Below a root, no component on the way may be a link.
  t.link("r/way", t.at("f"));
  // With a root given, a link anywhere between the root and the target empties the result, whether
  // the target lies below the link or is the link itself.
  EXPECT_TRUE(list_dir_entries(join(t.at("r/way"), "sub"), t.at("r")).empty());
  EXPECT_TRUE(list_dir_entries(t.at("r/way"), t.at("r")).empty());
  t.file("r/real/sub/x");
  EXPECT_EQ(names(list_dir_entries(t.at("r/real/sub"), t.at("r"))),
            (std::vector<std::string>{"x"}));
  // ...while the root itself may be reached through one.
  t.link("rl", t.at("r"));
  // Only the components below the root are checked, so the root may itself be reached through a
  // link.
  EXPECT_EQ(names(list_dir_entries(join(t.at("rl"), "real/sub"), t.at("rl"))),
            (std::vector<std::string>{"x"}));
}

// join does not double a trailing slash, and an empty base gives the second part alone.
TEST(Paths, JoinAndClaudeFolder) {
  EXPECT_EQ(join("/a", "b").native(), "/a/b");
  EXPECT_EQ(join("/a/", "b").native(), "/a/b");
  EXPECT_EQ(join("", "b").native(), "b");
  EXPECT_EQ(join("/d", "agy/home/.gemini/antigravity-cli").native(),
            "/d/agy/home/.gemini/antigravity-cli");

  struct Case {
    const char* home;
    const char* expected;
  } cases[] = {
      {"/home/u", "/home/u/.claude"},
      {"/home/u/", "/home/u/.claude"},
      {"/home/\xc3\x96"
       "z",
       "/home/\xc3\x96"
       "z/.claude"},
      {nullptr, ".claude"},
      {"/home/\xff", ".claude"},
      {"", ".claude"},
  };
  // A nullptr home means HOME unset. If HOME is unset, empty or not UTF-8, the relative ".claude"
  // is used; otherwise a trailing slash is not doubled.
  for (const auto& c : cases) {
    ScopedEnv env("HOME", c.home);
    EXPECT_EQ(external_claude_dir().native(), c.expected) << (c.home ? c.home : "(unset)");
  }
}

// Output is compact, with removed before skipped; empty lists are still written, and quotes and
// backslashes are escaped.
TEST(Report, CompactJsonInKeyOrder) {
  EXPECT_EQ(report_json({}).dump(), R"({"removed":[],"skipped":[]})");
  RemovalReport r;
  r.removed = {"byo", "codex-home/history.jsonl"};
  r.skipped = {"a \"b\" \\c: Permission denied (os error 13)"};
  EXPECT_EQ(
      report_json(r).dump(),
      R"j({"removed":["byo","codex-home/history.jsonl"],"skipped":["a \"b\" \\c: Permission denied (os error 13)"]})j");
}

}  // namespace
}  // namespace tavu::local_data
