// The Downloads folder as the platform names it: user-dirs.dirs, read on
// every call, with $HOME/Downloads when it names none.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/os/paths.hpp"
#include "src/downloads/commands.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/scoped_env.hpp"

using namespace tavu;
using tavu::testing::FakeApp;
using tavu::testing::ScopedEnv;
using tavu::testing::TempDir;
using tavu::testing::write_text;
namespace fs = std::filesystem;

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
    CommandCall call;
    call.name = "save_download";
    call.args = RawBody{"govde", {{"x-name", name}}};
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

}  // namespace
