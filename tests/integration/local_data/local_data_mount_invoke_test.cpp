// The local-data commands with folders mounted below the data folder, in a
// private mount namespace that the harness process inherits.
#include "tests/integration/local_data/invoke_fixture.hpp"
#include "tests/unit/local_data/private_mounts.hpp"

namespace {

using namespace tavu::local_data::test;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

class MountInvoke : public LocalDataInvoke {
 protected:
  void SetUp() override {
    if (!private_mounts_error().empty()) {
      GTEST_SKIP() << "no private mount namespace: " << private_mounts_error();
    }
    LocalDataInvoke::SetUp();
    mounts = std::make_unique<Mounts>();
  }
  // The mounts go before the folders they are in.
  void TearDown() override {
    mounts.reset();
    LocalDataInvoke::TearDown();
  }
  std::unique_ptr<Mounts> mounts;
};

// Deleting a conversation removes the plain files under its working folder. It also reports each
// mount point it finds there, both the bind-mounted project and the tmpfs transcript folder, as
// skipped, and leaves their contents untouched.
TEST_F(MountInvoke, ConversationDeleteLeavesABindMountedFolderAlone) {
  // A project folder of the user's, shown inside the conversation's working folder.
  fs::path project = base / "projects/proj";
  file(project / "main.cpp", "int main() {}");
  file(project / "notes/todo.md", "- a");
  file(data / "byo/local-m/work/a.md");
  mounts->bind(project, data / "byo/local-m/work/proj");
  mounts->tmpfs(data / "codex/local-m");
  file(data / "codex/local-m/rollout.jsonl", "on tmpfs");

  // The empty sessionId adds the third skipped entry, because the engine transcript cannot be
  // identified without it.
  Outcome o = invoke("local_conv_delete", R"({"conv":"local-m","model":"codex","sessionId":""})");
  EXPECT_EQ(o.line.dump(),
            R"({"ok":true,"value":{"removed":[],"skipped":["byo/local-m/work/proj: mount point )"
            R"(left alone","codex/local-m: mount point left alone","no engine session id: )"
            R"(engine transcript not identifiable"]}})");
  // Standard error repeats the skipped list as a JSON array of strings, prefixed by the command
  // name.
  EXPECT_EQ(o.err,
            "local_conv_delete: skipped [\"byo/local-m/work/proj: mount point left alone\", "
            "\"codex/local-m: mount point left alone\", \"no engine session id: engine "
            "transcript not identifiable\"]\n");
  EXPECT_FALSE(fs::exists(data / "byo/local-m/work/a.md"));
  EXPECT_EQ(read_all(project / "main.cpp"), "int main() {}");
  EXPECT_EQ(read_all(project / "notes/todo.md"), "- a");
  EXPECT_EQ(read_all(data / "codex/local-m/rollout.jsonl"), "on tmpfs");
}

// Presence and wipe both pass over a tmpfs mount. A file on the mount does not make data present,
// while a plain file in another home folder does. Wiping with no conversations removes only the
// plain file and leaves the mounted one in place.
TEST_F(MountInvoke, PresenceAndWipeAroundAMount) {
  mounts->tmpfs(data / "claude-home");
  file(data / "claude-home/history.jsonl", "on tmpfs");
  EXPECT_EQ(value("local_data_present", "{}"), false);

  file(data / "codex-home/history.jsonl");
  EXPECT_EQ(value("local_data_present", "{}"), true);
  Outcome o = invoke("local_data_wipe", R"({"convs":[]})");
  EXPECT_EQ(o.line.dump(),
            R"({"ok":true,"value":{"removed":["codex-home/history.jsonl"],"skipped":[]}})");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(value("local_data_present", "{}"), false);
  EXPECT_EQ(read_all(data / "claude-home/history.jsonl"), "on tmpfs");
}

}  // namespace

// The harness processes inherit the private mount namespace that is entered here. That is why the
// tests can mount without touching the host.
int main(int argc, char** argv) {
  // Before anything can start a thread; the harness processes inherit it.
  enter_private_mounts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
