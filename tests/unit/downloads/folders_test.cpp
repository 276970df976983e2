// The Downloads folder as the platform names it: user-dirs.dirs, read on
// every call, with $HOME/Downloads when it names none.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "framework/os/paths.hpp"
#include "src/downloads/commands.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_timeouts.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;
using tavu::testing::FakeApp;
using tavu::testing::ScopedEnv;
using tavu::testing::TempDir;
using tavu::testing::write_text;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(UserDirsFile, Table) {
  const fs::path home = "/home/ayse";
  struct Case {
    std::string text;
    std::optional<fs::path> dir;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n", home / "İndirilenler"},
      {"XDG_DOWNLOAD_DIR=\"/mnt/veri/indir\"", fs::path("/mnt/veri/indir")},
      {"  XDG_DOWNLOAD_DIR =\t\"$HOME/a b/c/\"  # yorum\n", home / "a b/c"},
      // the shell's escapes inside the quotes
      {R"(XDG_DOWNLOAD_DIR="$HOME/say \"merhaba\" \\ \$x")", home / R"(say "merhaba" \ $x)"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", home},
      // the last valid line wins; invalid ones are skipped
      {"XDG_DOWNLOAD_DIR=\"$HOME/bir\"\nXDG_DOWNLOAD_DIR=\"$HOME/iki\"\n", home / "iki"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/bir\"\nXDG_DOWNLOAD_DIR=\"goreli\"\n", home / "bir"},
      // not an entry for this key, or not a form the file defines
      {"", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/yorum\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/tirnaksiz\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/kapanmayan\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"~/Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEx/y\"\n", std::nullopt},
      // a control character makes a value malformed: a NUL would cut every
      // path made from it short
      {"XDG_DOWNLOAD_DIR=\"$HOME/\0Downloads\"\n"s, std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/iyi\"\nXDG_DOWNLOAD_DIR=\"$HOME/\0Downloads\"\n"s, home / "iyi"},
      {"XDG_DOWNLOAD_DIR=\"/mnt/x\0\"\n"s, std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\\\0b\"\n"s, std::nullopt},  // escaped NUL
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\tb\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\x1b[1mb\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\x7f\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\xc2\x85\"\n", std::nullopt},        // U+0085, a C1 control
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\xc2\xa0\"\n", home / "a\xc2\xa0"},  // U+00A0 is no control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::parse_user_dirs(c.text, "XDG_DOWNLOAD_DIR", home), c.dir) << c.text;
  }
}

// Points HOME and XDG_CONFIG_HOME at a fresh folder for one test.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(config());
  }
  fs::path home() const { return tmp_ / "ev"; }
  fs::path config() const { return tmp_ / "ayarlar"; }
  void user_dirs(const std::string& text) { write_text(config() / "user-dirs.dirs", text); }

 private:
  TempDir tmp_;
  ScopedEnv home_env_{"HOME", home().c_str()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", config().c_str()};
};

TEST_F(UserFolders, FallsBackToDownloadsInHome) {
  EXPECT_EQ(*os::downloads_folder(), home() / "Downloads");  // no file
  user_dirs("XDG_MUSIC_DIR=\"$HOME/Müzik\"\n");
  EXPECT_EQ(*os::downloads_folder(), home() / "Downloads");  // no entry
  EXPECT_EQ(*os::user_dir(os::UserDir::music), home() / "Müzik");
  auto videos = os::user_dir(os::UserDir::videos);
  ASSERT_FALSE(videos);
  EXPECT_EQ(videos.error(), "unknown path");
  // A relative XDG_CONFIG_HOME is ignored: ~/.config is read instead.
  ::setenv("XDG_CONFIG_HOME", "ayarlar", 1);
  fs::create_directories(home() / ".config");
  write_text(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Gelen\"\n");
  EXPECT_EQ(*os::downloads_folder(), home() / "Gelen");
  ::unsetenv("HOME");
  EXPECT_EQ(os::downloads_folder().error(), "unknown path");
}

// The user moves the Downloads folder while the program runs: the next save
// goes to the new one, and the old one is not made again.
TEST_F(UserFolders, TheFileIsReadAgainForEverySave) {
  FakeApp app(std::nullopt);
  app.use_system_folders();
  auto save = [&](const std::string& name) {
    bridge::CommandCall call;
    call.name = "save_download";
    call.args = bridge::RawBody{"govde", {{"x-name", name}}};
    auto r = downloads::save_download(app, call);
    EXPECT_TRUE(r) << r.error();
    return r ? fs::path(r->get<std::string>()) : fs::path();
  };
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Eski\"\n");
  EXPECT_EQ(save("a.pdf"), home() / "Eski" / "a.pdf");
  fs::remove_all(home() / "Eski");
  user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Yeni İndirilenler\"\n");
  EXPECT_EQ(save("b.pdf"), home() / "Yeni İndirilenler" / "b.pdf");
  EXPECT_FALSE(fs::exists(home() / "Eski"));
  fs::remove(config() / "user-dirs.dirs");
  EXPECT_EQ(save("c.pdf"), home() / "Downloads" / "c.pdf");
}

// Runs `body` in a child process and answers what it returned: a read that
// blocks or a search that never ends (the faults guarded against here) is
// killed after the hang limit instead of stopping the test run.
std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + tavu::testing::HUNG_PEER_TIMEOUT;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      out = "hung";
      break;
    }
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// Whatever sits at the user-dirs path, a save still answers: a file that
// cannot be what the desktop wrote reads as one without entries.
TEST_F(UserFolders, AHostileUserDirsFileFallsBackLikeAMissingEntry) {
  const fs::path file = config() / "user-dirs.dirs";
  const std::string entry = "XDG_DOWNLOAD_DIR=\"$HOME/Indir\"\n";
  // The entry, padded with a comment line to `size` bytes.
  auto padded = [&](size_t size) {
    return entry + "#" + std::string(size - entry.size() - 2, 'x') + "\n";
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    fs::path expected;
  };
  const Case cases[] = {
      {"a NUL in the value", [&] { write_text(file, "XDG_DOWNLOAD_DIR=\"$HOME/\0Indir\"\n"s); },
       home() / "Downloads"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, home() / "Downloads"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((config() / "boru").c_str(), 0600), 0);
         fs::create_symlink(config() / "boru", file);
       },
       home() / "Downloads"},
      {"a directory", [&] { fs::create_directory(file); }, home() / "Downloads"},
      {"a file past the limit", [&] { write_text(file, padded(os::MAX_USER_DIRS_BYTES + 1)); },
       home() / "Downloads"},
      {"a file at the limit", [&] { write_text(file, padded(os::MAX_USER_DIRS_BYTES)); },
       home() / "Indir"},
      {"a link to a regular file",
       [&] {
         write_text(config() / "gercek", entry);
         fs::create_symlink(config() / "gercek", file);
       },
       home() / "Indir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"user-dirs.dirs", "boru", "gercek"}) fs::remove_all(config() / name);
    fs::remove_all(home());
    fs::create_directories(home());
    c.make();
    std::string answer = in_child([] {
      FakeApp app(std::nullopt);
      app.use_system_folders();
      bridge::CommandCall call;
      call.name = "save_download";
      call.args = bridge::RawBody{"govde", {{"x-name", "dilekce.pdf"}}};
      auto folder = os::downloads_folder();
      auto saved = downloads::save_download(app, call);
      return (folder ? folder->string() : folder.error()) + "|" +
             (saved ? saved->get<std::string>() : saved.error());
    });
    EXPECT_EQ(answer, c.expected.string() + "|" + (c.expected / "dilekce.pdf").string());
  }
}

}  // namespace
