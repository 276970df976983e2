/*
 * Tests the commands local_conv_delete, local_data_present and local_data_wipe, plus debug_list,
 * which formats string lists for stderr notes. A temporary tree provides the data folder, and HOME
 * points inside it. Command results are JSON objects with "removed" and "skipped" arrays. The
 * removed entries are paths relative to the data folder, or Claude project folder names derived
 * with mangle_project_name.
 */
#include "src/local_data/commands.hpp"

#include "src/local_data/removal.hpp"
#include "tests/unit/local_data/temp_tree.hpp"

namespace tavu::local_data {
namespace {

using test::FakeApp;
using test::run_task;
using test::ScopedEnv;
using test::TempTree;

TEST(DebugList, QuotesAndEscapes) {
  struct Case {
    std::vector<std::string> items;
    std::string expected;
  } cases[] = {
      {{}, "[]"},
      {{"a"}, R"(["a"])"},
      {{"a", "b c"}, R"(["a", "b c"])"},
      {{"say \"hi\""}, R"(["say \"hi\""])"},
      {{"C:\\Users\\x"}, R"(["C:\\Users\\x"])"},
      {{"l1\nl2\r\t"}, R"(["l1\nl2\r\t"])"},
      {{std::string("nul\0x", 5)}, R"(["nul\u{0}x"])"},
      {{"\x7f\x1b"}, R"(["\u{7f}\u{1b}"])"},
      {{"zero\xe2\x80\x8bwidth"}, R"(["zero\u{200b}width"])"},  // format character
      {{"nb\xc2\xa0sp"}, R"(["nb\u{a0}sp"])"},                  // a space other than " "
      {{"\xc3\x96\xc4\x9frenci \xc5\x9f"}, "[\"\xc3\x96\xc4\x9frenci \xc5\x9f\"]"},  // printable
      {{"bad\xff"}, "[\"bad\xef\xbf\xbd\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_list(c.items), c.expected);
}

// The data folder path exists only once a test creates something under it.
class Commands : public ::testing::Test {
 protected:
  runtime::Runtime rt{2, 4};
  TempTree t;
  ScopedEnv home{"HOME", t.at("home").c_str()};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(rt, t.at("data"));
};

// With engine "opencode" and no session id, both notes are returned and also written to stderr.
// They appear in debug_list form after the command name. The second call finds the folder already
// gone and nothing skipped, and writes nothing.
TEST_F(Commands, ConversationDeleteWritesSkippedNotesToStderr) {
  t.file("data/byo/local-abc/x");
  ::testing::internal::CaptureStderr();
  auto r = run_task(rt, local_conv_delete(app, "local-abc", "opencode", ""));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->dump(),
      R"j({"removed":["byo/local-abc"],"skipped":["no engine session id: engine transcript not identifiable","opencode: session rows in shared opencode.db (TODO)"]})j");
  EXPECT_EQ(err,
            "local_conv_delete: skipped [\"no engine session id: engine transcript not "
            "identifiable\", \"opencode: session rows in shared opencode.db (TODO)\"]\n");

  ::testing::internal::CaptureStderr();
  r = run_task(rt, local_conv_delete(app, "local-abc", "", ""));
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"removed":[],"skipped":[]})");
  EXPECT_EQ(err, "");
}

// Only certain paths under the data folder count: a byo folder, a file in codex-home, even a
// dangling link. An unrelated folder or the user's own Claude projects do not.
TEST_F(Commands, PresenceFollowsTheLayout) {
  auto present = [&] {
    auto r = run_task(rt, local_data_present(app));
    EXPECT_TRUE(r);
    return r->get<bool>();
  };
  EXPECT_FALSE(present());  // no data folder at all
  t.dir("data/other");
  t.file("home/.claude/projects/x/t.jsonl");  // the user's Claude folder does not count
  EXPECT_FALSE(present());
  t.dir("data/byo");
  EXPECT_TRUE(present());
  std::filesystem::remove(t.at("data/byo"));
  t.link("data/opencode/xdg/state/opencode/prompt-history.jsonl", t.at("nowhere"));
  EXPECT_TRUE(present());  // a dangling link counts
  std::filesystem::remove_all(t.at("data/opencode"));
  t.file("data/codex-home/state_2.sqlite-wal");
  EXPECT_TRUE(present());
}

// The report lists byo before codex-home. A repeated wipe finds nothing and reports empty arrays.
TEST_F(Commands, WipeOrderAndReport) {
  t.dir("data/byo");
  t.file("data/codex-home/history.jsonl");
  auto r = run_task(rt, local_data_wipe(app, {}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"removed":["byo","codex-home/history.jsonl"],"skipped":[]})");
  r = run_task(rt, local_data_wipe(app, {}));
  EXPECT_EQ(r->dump(), R"({"removed":[],"skipped":[]})");
}

// Valid ids from the argument are merged with local-* folders under byo, so local-on-disk2 counts
// even without a work folder. Duplicates, "srv-123", "local-x!y" and "" are dropped without a
// note, as are "not-an-id" and a plain file. Project names come from each id's byo/<id>/work path,
// so unlisted projects such as local-x and local-gone stay.
TEST_F(Commands, WipeTakesProjectFoldersOfKnownAndFoundConversations) {
  auto project = [&](const std::string& c) {
    return mangle_project_name(join(t.at("data"), "byo/" + c + "/work").native());
  };
  for (auto c : {"local-abc", "local-on-disk1", "local-on-disk2", "local-x", "local-gone"}) {
    t.file("home/.claude/projects/" + project(c) + "/t.jsonl");
  }
  t.file("home/.claude/projects/unrelated/t.jsonl");
  t.dir("data/byo/local-on-disk1/work");
  t.dir("data/byo/local-on-disk2");
  t.dir("data/byo/not-an-id");
  t.file("data/byo/local-file-not-folder");
  auto r =
      run_task(rt, local_data_wipe(app, {"local-abc", "local-abc", "srv-123", "local-x!y", ""}));
  ASSERT_TRUE(r);
  // Sorted ids, each once, then the data folder's paths.
  EXPECT_EQ(r->dump(), bridge::Json({{"removed",
                                      {project("local-abc"), project("local-on-disk1"),
                                       project("local-on-disk2"), "byo"}},
                                     {"skipped", bridge::Json::array()}})
                           .dump());
  EXPECT_TRUE(t.has("home/.claude/projects/" + project("local-x")));
  EXPECT_TRUE(t.has("home/.claude/projects/" + project("local-gone")));
  EXPECT_TRUE(t.has("home/.claude/projects/unrelated"));
}

// With HOME cleared, the Claude projects folder is found under the current directory. The working
// directory is process-wide, so it is restored before any assertion can stop the test.
TEST_F(Commands, ClaudeFolderWithoutHome) {
  ScopedEnv no_home("HOME", nullptr);
  t.file("cwd/.claude/projects/" +
         mangle_project_name(join(t.at("data"), "byo/local-abc/work").native()) + "/t.jsonl");
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(t.at("cwd"));
  auto r = run_task(rt, local_conv_delete(app, "local-abc", "", ""));
  std::filesystem::current_path(old);
  ASSERT_TRUE(r);
  ASSERT_EQ((*r)["removed"].size(), 1u);
  EXPECT_FALSE(t.has("cwd/.claude/projects/" +
                     mangle_project_name(join(t.at("data"), "byo/local-abc/work").native())));
}

}  // namespace
}  // namespace tavu::local_data
