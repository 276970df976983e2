/*
 * Checks conversation removal. The file covers the conversation id rule, the mapping from model
 * name to engine kind, the notes each engine adds about session ids, the mangling of Claude
 * project names, the Codex rollout search, the removals for each engine and the guard in
 * remove_within_root. plan_conversation_removal does not only plan: files it reports are gone
 * afterwards. It returns an expected-like value whose error() holds a message for a bad id. Its
 * report lists removed paths relative to their root, and places notes, not paths, in skipped.
 */
#include "src/local_data/removal.hpp"

#include <algorithm>

#include "tests/unit/local_data/temp_tree.hpp"

namespace tavu::local_data {
namespace {

using test::TempTree;

using Strings = std::vector<std::string>;

// Takes a copy and sorts it, for comparisons where the removal order is not part of the contract.
Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// An id is "local-" followed by 1 to 74 ASCII letters, digits or hyphens, so at most 80
// characters. The prefix is case-sensitive, and an underscore, dot, slash or non-ASCII byte fails.
TEST(ConversationId, Rule) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"local-", false},
      {"local-a", true},
      {"local-" + std::string(74, 'a'), true},
      {"local-" + std::string(75, 'a'), false},
      {"local-abc_1", false},
      {"LOCAL-abc", false},
      {"local-ab.c", false},
      {"local-ab/c", false},
      {"local-..", false},
      {"local-A-9-z", true},
      {"local--", true},
      {"xlocal-abc", false},
      {"local-\xc3\xa7", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_conversation_id(c.id), c.ok) << c.id;
}

// Only the exact lowercase names map to their engine. Case variants, a trailing space, an empty
// string or any other model name fall back to claude.
TEST(EngineKindMapping, ExactNamesOnly) {
  struct Case {
    const char* model;
    EngineKind kind;
  } cases[] = {
      {"codex", EngineKind::codex},          {"agy", EngineKind::agy},
      {"cursor", EngineKind::cursor},        {"grok", EngineKind::grok},
      {"opencode", EngineKind::opencode},    {"Codex", EngineKind::claude},
      {"codex ", EngineKind::claude},        {"", EngineKind::claude},
      {"claude-sonnet", EngineKind::claude}, {"OPENCODE", EngineKind::claude},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_kind_for_model(c.model), c.kind) << c.model;
  // Pins the numeric value of the last enumerator at 5.
  EXPECT_EQ(static_cast<int>(EngineKind::opencode), 5);
}

// A session id of up to 128 letters, digits, hyphens or underscores is valid. The count in the
// invalid note is in characters, not bytes. An empty id adds a note for every engine except
// claude, and opencode always appends its own note after any id note.
TEST(SessionNotes, PerEngineAndSessionId) {
  TempTree t;
  Path d = t.at("data");
  const std::string NONE = "no engine session id: engine transcript not identifiable";
  const std::string OPENCODE = "opencode: session rows in shared opencode.db (TODO)";
  auto invalid = [](int n) {
    return "invalid engine session id (" + std::to_string(n) +
           " chars): engine transcript not removed";
  };
  std::string sh;
  for (int i = 0; i < 60; ++i) sh += "\xc5\x9f";  // ş, 120 bytes
  struct Case {
    EngineKind engine;
    std::string session;
    Strings notes;
  } cases[] = {
      {EngineKind::claude, "", {}},
      {EngineKind::claude, "abc-DEF_1", {}},
      {EngineKind::claude, std::string(128, 'a'), {}},
      {EngineKind::claude, std::string(129, 'a'), {invalid(129)}},
      {EngineKind::claude, "a.b", {invalid(3)}},
      {EngineKind::claude, sh, {invalid(60)}},
      {EngineKind::codex, "", {NONE}},
      {EngineKind::codex, std::string(129, 'a'), {invalid(129)}},
      {EngineKind::codex, "abc", {}},
      {EngineKind::agy, "", {NONE}},
      {EngineKind::cursor, "", {NONE}},
      {EngineKind::grok, "", {NONE}},
      {EngineKind::opencode, "abc", {OPENCODE}},
      {EngineKind::opencode, "", {NONE, OPENCODE}},
      {EngineKind::opencode, "a b", {invalid(3), OPENCODE}},
  };
  for (const auto& c : cases) {
    // Neither the data folder nor the Claude folder exists, so only notes can come back and
    // removed stays empty.
    auto r = plan_conversation_removal(d, "local-abc", c.engine, c.session, t.at("claude"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->skipped, c.notes) << static_cast<int>(c.engine) << " " << c.session;
    EXPECT_TRUE(r->removed.empty());
  }
  // A bad conversation id is an error of the whole call, not a note in a report.
  auto bad = plan_conversation_removal(d, "local-a.b", EngineKind::claude, "", t.at("claude"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "geçersiz sohbet kimliği");
}

// Each character that is not an ASCII letter or digit becomes one '-', so a multi-byte UTF-8
// character gives one '-' and not one per byte. An empty input stays empty.
TEST(ProjectNames, MangleAndCanonicalForm) {
  EXPECT_EQ(mangle_project_name("/a/B.c_9"), "-a-B-c-9");
  EXPECT_EQ(mangle_project_name("\xc3\x96\xc4\x9f"
                                "r"),
            "--r");                                         // Öğr
  EXPECT_EQ(mangle_project_name("\xf0\x9f\x98\x80"), "-");  // one 4-byte character
  EXPECT_EQ(mangle_project_name(""), "");

  TempTree t;
  Path d = t.at("data");
  std::string expected = mangle_project_name(join(d, "byo/local-7f3a/work").native());
  // The temporary root varies, so only the fixed 20-character tail is compared.
  EXPECT_EQ(expected.substr(expected.size() - 20), "-byo-local-7f3a-work");
  // Working folder missing, or already canonical: one name.
  EXPECT_EQ(claude_project_names(d, "local-7f3a"), Strings{expected});
  t.dir("data/byo/local-7f3a/work");
  EXPECT_EQ(claude_project_names(d, "local-7f3a"), Strings{expected});
  // Reached through a link: the canonical form gives a second name.
  t.link("alias", d);
  Path via = t.at("alias");
  // When the given path differs from its canonical form, the name from the given path comes first
  // and the canonical one second.
  Strings two = claude_project_names(via, "local-7f3a");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], mangle_project_name(join(via, "byo/local-7f3a/work").native()));
  EXPECT_EQ(two[1], expected);

  // Names are joined under "<claude folder>/projects/"; an invalid conversation id gives no
  // folders.
  EXPECT_EQ(claude_project_dirs_under(d, "local-7f3a", "/k"),
            std::vector<Path>{Path("/k/projects/" + expected)});
  EXPECT_TRUE(claude_project_dirs_under(d, "local-7f.3a", "/k").empty());
}

// The file name must be "rollout-<id>.jsonl" or "rollout-<anything>-<id>.jsonl", so "rollout-xabc"
// fails, and matches are searched at most 4 folders down. A folder with a matching name is entered
// but never taken. A link to a file is taken, while a linked folder is not entered, even when the
// search starts at it.
TEST(CodexRollouts, DepthNamesAndLinks) {
  TempTree t;
  t.file("s/rollout-abc.jsonl");
  t.file("s/rollout-2025-01-02T10-abc.jsonl");
  t.file("s/2025/01/02/rollout-x-abc.jsonl");
  t.file("s/1/2/3/4/rollout-four-abc.jsonl");
  t.file("s/1/2/3/4/5/rollout-five-abc.jsonl");
  t.file("s/rollout-xabc.jsonl");
  t.file("s/x-abc.jsonl");
  t.file("s/rollout-abc.json");
  t.dir("s/rollout-dir-abc.jsonl");  // a folder is searched, never taken
  t.file("elsewhere/rollout-linked-abc.jsonl");
  t.link("s/linked", t.at("elsewhere"));
  t.link("s/rollout-link-abc.jsonl", t.at("elsewhere/rollout-linked-abc.jsonl"));

  std::vector<Path> plan;
  find_codex_rollouts(t.at("s"), "abc", 4, plan);
  Strings got;
  for (const auto& p : plan) got.push_back(p.lexically_relative(t.at("s")).native());
  EXPECT_EQ(sorted(got), sorted({"rollout-abc.jsonl", "rollout-2025-01-02T10-abc.jsonl",
                                 "2025/01/02/rollout-x-abc.jsonl", "1/2/3/4/rollout-four-abc.jsonl",
                                 "rollout-link-abc.jsonl"}));
  std::vector<Path> none;
  find_codex_rollouts(t.at("s/linked"), "abc", 4, none);
  EXPECT_TRUE(none.empty());
}

// d is the data folder and k the user's Claude folder. remove records a failed call and returns an
// empty report, so later checks fail instead of crashing.
class Conversation : public ::testing::Test {
 protected:
  TempTree t;
  Path d = t.at("data");
  Path k = t.at("home/.claude");

  RemovalReport remove(const std::string& conv, EngineKind e, const std::string& s) {
    auto r = plan_conversation_removal(d, conv, e, s, k);
    EXPECT_TRUE(r);
    return r ? *r : RemovalReport{};
  }
  std::string project(const std::string& conv) {
    return mangle_project_name(join(d, "byo/" + conv + "/work").native());
  }
};

TEST_F(Conversation, ClaudeCodeRemovesItsFoldersAndNothingElse) {
  std::string p = project("local-abc");
  t.file("data/byo/local-abc/work/notes.md");
  t.file("data/codex/local-abc/x");
  t.file("data/byo/local-other/work/keep");
  t.file("data/claude-home/projects/" + p + "/t.jsonl");
  t.file("data/claude-home/projects/" + project("local-other") + "/t.jsonl");
  t.file("data/claude-home/file-history/abc/1");
  t.file("data/claude-home/session-env/abc");
  t.file("data/claude-home/debug/abc.txt");
  for (auto n : {"abc-agent-abc.json", "abc.json", "abc-x.txt", "abcx.json", "abc-.json"}) {
    t.file(std::string("data/claude-home/todos/") + n);
  }
  t.file("home/.claude/projects/" + p + "/t.jsonl");
  t.file("home/.claude/projects/keep/t.jsonl");

  RemovalReport r = remove("local-abc", EngineKind::claude, "abc");
  ASSERT_GE(r.removed.size(), 2u);
  EXPECT_EQ(r.removed[0], p);  // the user's Claude folder goes first
  EXPECT_EQ(r.removed[1], "byo/local-abc");
  EXPECT_EQ(sorted(r.removed),
            sorted({p, "byo/local-abc", "codex/local-abc", "claude-home/projects/" + p,
                    "claude-home/file-history/abc", "claude-home/session-env/abc",
                    "claude-home/debug/abc.txt", "claude-home/todos/abc-agent-abc.json",
                    "claude-home/todos/abc.json", "claude-home/todos/abc-.json"}));
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_TRUE(t.has("data/byo/local-other/work/keep"));
  EXPECT_TRUE(t.has("data/claude-home/todos/abc-x.txt"));
  EXPECT_TRUE(t.has("data/claude-home/todos/abcx.json"));
  EXPECT_TRUE(t.has("home/.claude/projects/keep/t.jsonl"));

  // Nothing is left to find a second time, with or without a session id.
  EXPECT_EQ(report_json(remove("local-abc", EngineKind::claude, "abc")).dump(),
            R"({"removed":[],"skipped":[]})");
  // Missing paths produce neither an entry nor a note, so repeating a removal is quiet.
  EXPECT_EQ(report_json(remove("local-abc", EngineKind::claude, "")).dump(),
            R"({"removed":[],"skipped":[]})");
}

TEST_F(Conversation, ClaudeCodeWithoutSessionIdTakesTheProjectFolders) {
  std::string p = project("local-abc");
  t.dir("data/byo/local-abc/work");
  t.file("data/claude-home/projects/" + p + "/t.jsonl");
  t.file("home/.claude/projects/" + p + "/t.jsonl");
  t.file("data/claude-home/todos/abc.json");
  RemovalReport r = remove("local-abc", EngineKind::claude, "");
  EXPECT_EQ(r.removed, (Strings{p, "byo/local-abc", "claude-home/projects/" + p}));
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_TRUE(t.has("data/claude-home/todos/abc.json"));
}

// Codex searches sessions before archived_sessions. Antigravity takes brain/<id>,
// conversations/<id>.db with its suffixed companions, and annotations/<id>.pbtxt, but leaves
// implicit alone. Cursor takes <id> or <id>.<ext> under any chat or transcripts folder. Grok takes
// sessions/<any>/<id>.
TEST_F(Conversation, EngineCandidates) {
  // Codex
  t.file("data/codex-home/sessions/2025/01/02/rollout-2025-abc.jsonl");
  t.file("data/codex-home/archived_sessions/rollout-abc.jsonl");
  t.file("data/codex-home/sessions/rollout-zzz.jsonl");
  RemovalReport r = remove("local-abc", EngineKind::codex, "abc");
  EXPECT_EQ(r.removed, (Strings{"codex-home/sessions/2025/01/02/rollout-2025-abc.jsonl",
                                "codex-home/archived_sessions/rollout-abc.jsonl"}));
  EXPECT_TRUE(t.has("data/codex-home/sessions/rollout-zzz.jsonl"));

  // Antigravity
  std::string a = "data/agy/home/.gemini/antigravity-cli/";
  for (auto n : {"brain/abc/x", "conversations/abc.db", "conversations/abc.db-wal",
                 "annotations/abc.pbtxt", "conversations/abcd.db", "implicit/abc"}) {
    t.file(a + n);
  }
  r = remove("local-abc", EngineKind::agy, "abc");
  std::string ar = "agy/home/.gemini/antigravity-cli/";
  EXPECT_EQ(r.removed, (Strings{ar + "brain/abc", ar + "conversations/abc.db",
                                ar + "conversations/abc.db-wal", ar + "annotations/abc.pbtxt"}));
  EXPECT_TRUE(t.has(a + "conversations/abcd.db"));
  EXPECT_TRUE(t.has(a + "implicit/abc"));

  // Cursor
  std::string u = "data/cursor/home/.cursor/";
  for (auto n :
       {"chats/h1/abc/x", "chats/h2/abc", "chats/h2/abcd", "projects/p1/agent-transcripts/abc",
        "projects/p1/agent-transcripts/abc.jsonl", "projects/p1/agent-transcripts/abc.txt",
        "projects/p1/agent-transcripts/abcx", "projects/p2/agent-transcripts/abc-1.txt"}) {
    t.file(u + n);
  }
  r = remove("local-abc", EngineKind::cursor, "abc");
  std::string ur = "cursor/home/.cursor/";
  EXPECT_EQ(sorted(r.removed), sorted({ur + "chats/h1/abc", ur + "chats/h2/abc",
                                       ur + "projects/p1/agent-transcripts/abc",
                                       ur + "projects/p1/agent-transcripts/abc.jsonl",
                                       ur + "projects/p1/agent-transcripts/abc.txt"}));
  EXPECT_TRUE(t.has(u + "chats/h2/abcd"));
  EXPECT_TRUE(t.has(u + "projects/p1/agent-transcripts/abcx"));
  EXPECT_TRUE(t.has(u + "projects/p2/agent-transcripts/abc-1.txt"));

  // Grok
  t.file("data/grok/home/.grok/sessions/w1/abc/x");
  t.file("data/grok/home/.grok/sessions/w2/abcd");
  r = remove("local-abc", EngineKind::grok, "abc");
  EXPECT_EQ(r.removed, (Strings{"grok/home/.grok/sessions/w1/abc"}));

  // OpenCode: the two working folders only.
  t.file("data/byo/local-abc/x");
  t.file("data/codex/local-abc/x");
  t.file("data/opencode/xdg/data/opencode/storage/abc");
  r = remove("local-abc", EngineKind::opencode, "abc");
  // The working folders are removed here because they were created only now; during the earlier
  // codex call byo/local-abc did not exist yet.
  EXPECT_EQ(r.removed, (Strings{"byo/local-abc", "codex/local-abc"}));
  EXPECT_TRUE(t.has("data/opencode/xdg/data/opencode/storage/abc"));
}

// A path outside the root lexically, including the sibling r2 that shares its prefix or a relative
// path, gets an "outside data dir" note. The root itself, a trailing slash, or a "." or ".."
// component gets an "unsafe path" note. Missing paths are silent, a doubled slash is tolerated,
// and removed entries are named relative to the root.
TEST(RemoveWithinRoot, WhereThePathLies) {
  TempTree t;
  t.file("r/a/b");
  t.file("r/f");
  t.file("other/x");
  Path r = t.at("r");
  struct Case {
    Path path;
    Strings removed;
    Strings skipped;
  } cases[] = {
      {t.at("other/x"), {}, {"outside data dir: " + t.at("other/x").native()}},
      {t.at("r2/x"), {}, {"outside data dir: " + t.at("r2/x").native()}},
      {"relative/x", {}, {"outside data dir: relative/x"}},
      {r, {}, {"unsafe path: " + r.native()}},
      {r.native() + "/", {}, {"unsafe path: " + r.native() + "/"}},
      {r.native() + "/a/../../other/x", {}, {"unsafe path: " + r.native() + "/a/../../other/x"}},
      {r.native() + "/./f", {}, {"unsafe path: " + r.native() + "/./f"}},
      {r.native() + "/missing", {}, {}},
      {r.native() + "/f/below-a-file", {}, {}},
      {r.native() + "//a", {"a"}, {}},
      {r.native() + "/f", {"f"}, {}},
  };
  for (const auto& c : cases) {
    RemovalReport rep;
    remove_within_root(r, c.path, rep);
    EXPECT_EQ(rep.removed, c.removed) << c.path;
    EXPECT_EQ(rep.skipped, c.skipped) << c.path;
  }
  EXPECT_TRUE(t.has("other/x"));
  EXPECT_FALSE(t.has("r/a"));
}

}  // namespace
}  // namespace tavu::local_data
