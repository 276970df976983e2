// Runs the local-data commands through the headless harness, with temporary
// HOME and XDG_DATA_HOME folders.
#pragma once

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

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace tavu::local_data::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using tavu::testing::read_all;

// Every character other than an ASCII letter or digit as "-".
inline std::string mangled(const std::string& s) {
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so a multi-byte character gives a single '-'
  // from its lead byte: "/tmp/ç.d" becomes "-tmp---d".
  std::string out;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    // The c < 0x80 test keeps a byte above ASCII out even where the locale's isalnum accepts it.
    out.push_back(std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '-');
  }
  return out;
}

class LocalDataInvoke : public ::testing::Test {
 protected:
  // Only HOME is created. XDG_DATA_HOME and the data folder under it start absent, so each test
  // builds exactly the files it needs.
  void SetUp() override {
    base = tmp_.path();
    home = base / "home";
    xdg = base / "xdg";
    fs::create_directories(home);
    data = xdg / "ai.quodrix.tavu";
  }

  // Missing parent folders are made first. The unnamed stream is closed at the end of the
  // statement, before any later invoke reads the tree.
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
    // The child gets a fresh environment instead of inheriting this one, so a variable left out
    // here is really unset for the command.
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

    // Both files are truncated on every call, so an Outcome never picks up an earlier run's
    // output.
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
    // A non-zero exit fails the test and prints stderr, but the last line is still parsed
    // afterwards.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(err);

    std::string text = read_all(out);
    std::string last;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      if (!l.empty()) last = l;
    }
    Outcome o;
    // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
    o.line = Json::parse(last, nullptr, false);
    o.err = read_all(err);
    return o;
  }

  // This is for calls that must succeed: it checks that ok is true and returns the value member.
  Json value(const std::string& command, const std::string& args) {
    Outcome o = invoke(command, args);
    EXPECT_EQ(o.line["ok"], true) << o.line.dump();
    return o.line["value"];
  }

  tavu::testing::TempDir tmp_;
  fs::path base, home, xdg, data;
};

}  // namespace tavu::local_data::test
