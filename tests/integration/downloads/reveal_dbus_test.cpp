// download_reveal against a file manager stand-in on a private session bus
// (run under dbus-run-session), and with no file manager there, where the
// folder goes to the default handler of folders.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "src/downloads/commands.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;
using namespace tavu::downloads;
using tavu::testing::FakeApp;
using tavu::testing::TempDir;
using tavu::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Long enough for any loaded machine; only a call that never comes fails.
constexpr auto PATIENCE = std::chrono::seconds(60);

fs::path g_env_root;        // XDG folders of this process, set up in main
fs::path g_handler_record;  // what the default folder handler was started with
fs::path g_handler_gate;    // a FIFO the handler waits on before it exits

const char* INTROSPECTION = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)";

class FileManagerStandIn {
 public:
  struct Call {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  FileManagerStandIn() {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!conn_) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    static const GDBusInterfaceVTable vtable = {&FileManagerStandIn::on_call, nullptr, nullptr, {}};
    g_main_context_push_thread_default(ctx_);
    g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(ctx_);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /*DO_NOT_QUEUE*/),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      owned_ = code == 1;
      g_variant_unref(r);
    }
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  ~FileManagerStandIn() {
    if (conn_) {
      // Release the name before going, so that the next test sees none.
      GVariant* r = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  bool owns_name() const { return owned_; }

  // Waits until `n` calls have come in; answers them.
  std::vector<Call> wait_for(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, PATIENCE, [&] { return calls_.size() >= n; });
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    Call call;
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      const gchar* uri = nullptr;
      g_variant_get(params, "(as&s)", &it, &startup);
      while (g_variant_iter_loop(it, "&s", &uri)) call.uris.emplace_back(uri);
      g_variant_iter_free(it);
      call.startup_id = startup;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
    {
      std::lock_guard lk(self->mu_);
      self->calls_.push_back(std::move(call));
    }
    self->cv_.notify_all();
  }

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  bool owned_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

struct Folders {
  TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  FakeApp app{downloads};
  Folders() { fs::create_directories(downloads / "alt"); }
};

TEST(DownloadRevealDbus, AsksTheFileManagerToSelectThePathAsGiven) {
  FileManagerStandIn fm;
  ASSERT_TRUE(fm.owns_name());
  Folders f;
  write_text(f.downloads / "alt" / "Rapor özet.pdf", "x");
  write_text(f.tmp / "disari.pdf", "x");
  fs::create_directories(f.tmp / "Downloads2");
  write_text(f.tmp / "Downloads2" / "y.pdf", "x");
  // A second name for the Downloads folder: the file manager gets the path
  // as the page gave it, not the canonical one.
  fs::create_directory_symlink(f.downloads, f.tmp / "kisayol");

  for (const fs::path& outside :
       {f.tmp / "disari.pdf", f.tmp / "Downloads2" / "y.pdf", f.downloads / "alt" / "yok.pdf"}) {
    auto r = download_reveal(f.app, outside.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Dosya bulunamadı.");
  }

  const std::string base = "file://" + f.tmp.path().string();
  auto r1 = download_reveal(f.app, (f.downloads / "alt" / "Rapor özet.pdf").string());
  ASSERT_TRUE(r1) << r1.error();
  EXPECT_TRUE(r1->is_null());
  auto r2 = download_reveal(f.app, (f.tmp / "kisayol" / "alt" / "Rapor özet.pdf").string());
  ASSERT_TRUE(r2) << r2.error();
  auto r3 = download_reveal(f.app, f.downloads.string());  // the folder itself counts
  ASSERT_TRUE(r3) << r3.error();

  auto calls = fm.wait_for(3);
  ASSERT_EQ(calls.size(), 3u);  // nothing for the refused paths
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{base + "/Downloads/alt/Rapor%20%C3%B6zet.pdf"});
  EXPECT_EQ(calls[0].startup_id, "");
  EXPECT_EQ(calls[1].uris, std::vector<std::string>{base + "/kisayol/alt/Rapor%20%C3%B6zet.pdf"});
  EXPECT_EQ(calls[2].uris, std::vector<std::string>{base + "/Downloads"});
}

TEST(DownloadRevealDbus, WithoutAFileManagerOpensTheFolderWithoutWaiting) {
  Folders f;
  write_text(f.downloads / "alt" / "a b.pdf", "x");
  std::error_code ec;
  fs::remove(g_handler_record, ec);

  // The handler blocks on the gate until after we have the answer: were the
  // command waiting for it, it would never answer.
  auto r = download_reveal(f.app, (f.downloads / "alt" / "a b.pdf").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());

  std::string recorded;
  auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < deadline) {
    recorded = tavu::testing::read_all(g_handler_record);
    if (!recorded.empty() && recorded.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  { std::ofstream gate(g_handler_gate); }  // let the handler finish
  // GIO hands a local folder to the handler as a plain path.
  EXPECT_EQ(recorded, (f.downloads / "alt").string() + "\n");
}

// The bus of this run knows how to start a file manager that is not running
// yet (downloads.reveal_dbus_activation sets it up).
TEST(DownloadRevealDbus, StartsAFileManagerThatIsNotRunningYet) {
  const char* record_env = std::getenv("TAVU_TEST_FM_RECORD");
  if (!record_env) GTEST_SKIP() << "needs a bus with a file manager to start";
  fs::path record = record_env;
  std::error_code ec;
  fs::remove(record, ec);
  Folders f;
  write_text(f.downloads / "alt" / "a b.pdf", "x");
  auto r = download_reveal(f.app, (f.downloads / "alt" / "a b.pdf").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  std::string recorded;
  auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (std::chrono::steady_clock::now() < deadline) {
    recorded = tavu::testing::read_all(record);
    if (!recorded.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(recorded, "file://" + (f.downloads / "alt").string() + "/a%20b.pdf\n");
  // The folder handler was not used.
  EXPECT_FALSE(fs::exists(g_handler_record));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "run me under dbus-run-session\n");
    return 1;
  }
  // A default handler for folders that records what it was given; set up
  // before GIO reads the desktop files.
  char tmpl[] = "/tmp/tavu-reveal-XXXXXX";
  g_env_root = ::mkdtemp(tmpl);
  fs::create_directories(g_env_root / "data" / "applications");
  fs::create_directories(g_env_root / "config");
  g_handler_record = g_env_root / "handler-record";
  g_handler_gate = g_env_root / "handler-gate";
  ::mkfifo(g_handler_gate.c_str(), 0600);
  fs::path script = g_env_root / "folder-handler";
  write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" > " + g_handler_record.string() +
                         ".tmp && mv " + g_handler_record.string() + ".tmp " +
                         g_handler_record.string() + "\nread x < " + g_handler_gate.string() +
                         "\n");
  fs::permissions(script, fs::perms::owner_all);
  write_text(g_env_root / "data" / "applications" / "tavu-test-folders.desktop",
             "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + script.string() +
                 " %u\nMimeType=inode/directory;\n");
  write_text(g_env_root / "config" / "mimeapps.list",
             "[Default Applications]\ninode/directory=tavu-test-folders.desktop\n");
  setenv("XDG_DATA_HOME", (g_env_root / "data").c_str(), 1);  // the bus has read its own already
  setenv("XDG_CONFIG_HOME", (g_env_root / "config").c_str(), 1);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_env_root, ec);
  return rc;
}
