// The three local-data commands through the headless harness.
#include "tests/integration/local_data/invoke_fixture.hpp"

namespace {

using namespace tavu::local_data::test;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST_F(LocalDataInvoke, PresenceAndWipe) {
  EXPECT_EQ(value("local_data_present", "{}"), false);
  // A transcript under HOME/.claude on its own does not make local data present.
  file(home / ".claude/projects/p/t.jsonl");
  EXPECT_EQ(value("local_data_present", "{}"), false);
  EXPECT_EQ(value("local_data_wipe", R"({"convs":[]})").dump(), R"({"removed":[],"skipped":[]})");

  // Removed entries are named relative to the data folder, in the order shown. The unrelated HOME
  // transcript survives the wipe, and an extra member such as "ignored" is accepted.
  fs::create_directories(data / "byo");
  file(data / "codex-home/history.jsonl");
  EXPECT_EQ(value("local_data_present", R"({"ignored":1})"), true);
  Outcome o = invoke("local_data_wipe", R"({"convs":["srv-1"]})");
  EXPECT_EQ(o.line.dump(),
            R"({"ok":true,"value":{"removed":["byo","codex-home/history.jsonl"],"skipped":[]}})");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(value("local_data_present", "{}"), false);
  EXPECT_TRUE(fs::exists(home / ".claude/projects/p/t.jsonl"));
}

TEST_F(LocalDataInvoke, ConversationDelete) {
  // p is the conversation's working folder mangled into a project name. The same name is used
  // under claude-home in the data folder and under HOME/.claude.
  std::string p = mangled((data / "byo/local-7f3a/work").native());
  file(data / "byo/local-7f3a/work/a.md");
  file(data / "claude-home/projects" / p / "t.jsonl");
  file(data / "claude-home/todos/s1-agent-s1.json");
  file(home / ".claude/projects" / p / "t.jsonl");
  file(data / "byo/local-other/keep");

  Outcome o = invoke("local_conv_delete",
                     R"({"conv":"local-7f3a","model":"claude-opus","sessionId":"s1"})");
  // The HOME project folder is reported by its bare name and the rest relative to the data folder.
  // The other conversation's folder is left alone.
  Json expected = {
      {"ok", true},
      {"value",
       {{"removed",
         {p, "byo/local-7f3a", "claude-home/projects/" + p, "claude-home/todos/s1-agent-s1.json"}},
        {"skipped", Json::array()}}}};
  EXPECT_EQ(o.line, expected);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::exists(data / "byo/local-other/keep"));

  // A repeated delete finds nothing left and answers two empty lists instead of failing.
  o = invoke("local_conv_delete", R"({"conv":"local-7f3a","model":"","sessionId":"s1"})");
  EXPECT_EQ(o.line.dump(), R"({"ok":true,"value":{"removed":[],"skipped":[]}})");
}

TEST_F(LocalDataInvoke, SkippedNotesGoToStderr) {
  file(data / "codex/local-abc/x");
  // The session id a"b is refused, so the engine transcript is not touched, yet the conversation
  // folder is still removed. Skip notes go to stderr on one line that starts with the command
  // name.
  Outcome o =
      invoke("local_conv_delete", R"({"conv":"local-abc","model":"opencode","sessionId":"a\"b"})");
  EXPECT_EQ(o.line["value"]["removed"], Json({"codex/local-abc"}));
  EXPECT_EQ(o.err,
            "local_conv_delete: skipped [\"invalid engine session id (3 chars): engine transcript "
            "not removed\", \"opencode: session rows in shared opencode.db (TODO)\"]\n");
}

TEST_F(LocalDataInvoke, Rejections) {
  file(data / "byo/local-abc/x");
  struct Case {
    const char* command;
    const char* args;
    const char* error_has;
  } cases[] = {
      {"local_conv_delete", R"({"conv":"local-ab.c","model":"","sessionId":""})",
       "geçersiz sohbet kimliği"},
      {"local_conv_delete", R"({"conv":"local-abc","model":""})", "`sessionId`"},
      {"local_conv_delete", R"({"conv":5,"model":"","sessionId":""})", "`conv`"},
      {"local_conv_delete", R"({"conv":"local-abc","model":null,"sessionId":""})", "`model`"},
      {"local_data_wipe", "{}", "`convs`"},
      {"local_data_wipe", R"({"convs":["local-abc",1]})", "`convs`"},
      {"local_data_wipe", R"({"convs":"local-abc"})", "`convs`"},
  };
  // Each malformed call must fail with an error that names its fault: a dot in the id, a missing
  // sessionId, a non-string conv or model, or convs absent, mixed or not an array.
  for (const auto& c : cases) {
    Outcome o = invoke(c.command, c.args);
    EXPECT_EQ(o.line["ok"], false) << c.args;
    EXPECT_NE(o.line["error"].get<std::string>().find(c.error_has), std::string::npos)
        << o.line.dump();
  }
  EXPECT_EQ(invoke("local_conv_delete", R"({"conv":"local-ab.c","model":"","sessionId":""})")
                .line["error"],
            "geçersiz sohbet kimliği");
  // None of the rejected calls touched the folder, not even the wipe that names local-abc.
  EXPECT_TRUE(fs::exists(data / "byo/local-abc/x"));
}

TEST_F(LocalDataInvoke, NoDataFolder) {
  // With neither HOME nor XDG_DATA_HOME set, presence answers false, while wipe and delete fail.
  Outcome o = invoke("local_data_present", "{}", false, false);
  EXPECT_EQ(o.line.dump(), R"({"ok":true,"value":false})");
  o = invoke("local_data_wipe", R"({"convs":[]})", false, false);
  EXPECT_EQ(o.line.dump(), R"({"ok":false,"error":"unknown path"})");
  o = invoke("local_conv_delete", R"({"conv":"local-abc","model":"","sessionId":""})", false,
             false);
  EXPECT_EQ(o.line.dump(), R"({"ok":false,"error":"unknown path"})");
}

TEST_F(LocalDataInvoke, LinkedHomeGivesTwoProjectNames) {
  // HOME reached through a link: the working folder's path as built and its
  // canonical form name two project folders.
  fs::path real = base / "real-home";
  fs::create_directories(real);
  // The empty home made by SetUp is removed so that a link to real-home can take its name.
  fs::remove(home);
  fs::create_symlink(real, home);
  fs::path d = home / ".local/share/ai.quodrix.tavu";
  fs::path w = d / "byo/local-abc/work";
  fs::create_directories(w);
  std::string as_built = mangled(w.native());
  std::string canonical = mangled(fs::canonical(w).native());
  ASSERT_NE(as_built, canonical);
  file(home / ".claude/projects" / as_built / "t.jsonl");
  file(home / ".claude/projects" / canonical / "t.jsonl");
  // Without XDG_DATA_HOME the data folder is found under HOME/.local/share. The wipe removes both
  // spellings' project folders before byo and keeps the link itself.
  Outcome o = invoke("local_data_wipe", R"({"convs":[]})", true, false);
  EXPECT_EQ(o.line["value"]["removed"], Json({as_built, canonical, "byo"})) << o.line.dump();
  EXPECT_TRUE(fs::is_symlink(home));
}

}  // namespace
