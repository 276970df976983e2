// The three local-data commands through the headless harness, with temporary
// HOME and XDG_DATA_HOME folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every character other than an ASCII letter or digit as "-".
std::string mangled(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    out.push_back(std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '-');
  }
  return out;
}

class LocalDataInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavu-local-data-invoke-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base = tmpl;
    home = base / "home";
    xdg = base / "xdg";
    fs::create_directories(home);
    data = xdg / "ai.quodrix.tavu";
  }
  void TearDown() override { fs::remove_all(base); }

  void file(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }

  struct Outcome {
    Json line;        // the harness's last line
    std::string err;  // what the command wrote to stderr
  };

  // Runs tavu-invoke with only the folder variables the test chooses.
  Outcome invoke(const std::string& command, const std::string& args, bool with_home = true,
                 bool with_xdg = true) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (with_home) env.push_back("HOME=" + home.native());
    if (with_xdg) env.push_back("XDG_DATA_HOME=" + xdg.native());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = TAVU_INVOKE;
    std::vector<std::string> argv_s = {exe, command, args};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    fs::path out = base / "stdout", err = base / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(err);

    std::string text = slurp(out);
    std::string last;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      if (!l.empty()) last = l;
    }
    Outcome o;
    o.line = Json::parse(last, nullptr, false);
    o.err = slurp(err);
    return o;
  }

  Json value(const std::string& command, const std::string& args) {
    Outcome o = invoke(command, args);
    EXPECT_EQ(o.line["ok"], true) << o.line.dump();
    return o.line["value"];
  }

  fs::path base, home, xdg, data;
};

TEST_F(LocalDataInvoke, PresenceAndWipe) {
  EXPECT_EQ(value("local_data_present", "{}"), false);
  file(home / ".claude/projects/p/t.jsonl");
  EXPECT_EQ(value("local_data_present", "{}"), false);
  EXPECT_EQ(value("local_data_wipe", R"({"convs":[]})").dump(), R"({"removed":[],"skipped":[]})");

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
  std::string p = mangled((data / "byo/local-7f3a/work").native());
  file(data / "byo/local-7f3a/work/a.md");
  file(data / "claude-home/projects" / p / "t.jsonl");
  file(data / "claude-home/todos/s1-agent-s1.json");
  file(home / ".claude/projects" / p / "t.jsonl");
  file(data / "byo/local-other/keep");

  Outcome o = invoke("local_conv_delete",
                     R"({"conv":"local-7f3a","model":"claude-opus","sessionId":"s1"})");
  Json expected = {
      {"ok", true},
      {"value",
       {{"removed",
         {p, "byo/local-7f3a", "claude-home/projects/" + p, "claude-home/todos/s1-agent-s1.json"}},
        {"skipped", Json::array()}}}};
  EXPECT_EQ(o.line, expected);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::exists(data / "byo/local-other/keep"));

  o = invoke("local_conv_delete", R"({"conv":"local-7f3a","model":"","sessionId":"s1"})");
  EXPECT_EQ(o.line.dump(), R"({"ok":true,"value":{"removed":[],"skipped":[]}})");
}

TEST_F(LocalDataInvoke, SkippedNotesGoToStderr) {
  file(data / "codex/local-abc/x");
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
  for (const auto& c : cases) {
    Outcome o = invoke(c.command, c.args);
    EXPECT_EQ(o.line["ok"], false) << c.args;
    EXPECT_NE(o.line["error"].get<std::string>().find(c.error_has), std::string::npos)
        << o.line.dump();
  }
  EXPECT_EQ(invoke("local_conv_delete", R"({"conv":"local-ab.c","model":"","sessionId":""})")
                .line["error"],
            "geçersiz sohbet kimliği");
  EXPECT_TRUE(fs::exists(data / "byo/local-abc/x"));
}

TEST_F(LocalDataInvoke, NoDataFolder) {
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
  Outcome o = invoke("local_data_wipe", R"({"convs":[]})", true, false);
  EXPECT_EQ(o.line["value"]["removed"], Json({as_built, canonical, "byo"})) << o.line.dump();
  EXPECT_TRUE(fs::is_symlink(home));
}

}  // namespace
