// The plugin router and the commands it carries, called the way the bridge
// calls them: through handle_invoke, with a caller and a responder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_env.hpp"
#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/events.hpp"
#include "framework/bridge/invoke.hpp"
#include "framework/headless/headless_app.hpp"
#include "framework/os/paths.hpp"
#include "framework/plugins/http_fetch/register.hpp"
#include "framework/plugins/resources.hpp"
#include "framework/plugins/router.hpp"
#include "manifest/identity.hpp"
#include "manifest/rights.hpp"
#include "tests/support/server_timeouts.hpp"

namespace tavu {
namespace {

namespace fs = std::filesystem;
using testing::desktop_env;

// Thrown by TestApp::restart so a test can observe a restart with EXPECT_THROW. It carries no
// data.
struct Restarted {};

// Like the harness's application, but restart is observable.
class TestApp final : public bridge::AppHandle {
 public:
  explicit TestApp(runtime::Runtime& rt) : rt_(rt) {}
  // Resolves under the XDG data home that setup pointed into the private desktop, which is why
  // PathCommands expects root/data/ai.quodrix.tavu.
  Result<fs::path> app_data_dir() override { return *os::data_home() / "ai.quodrix.tavu"; }
  Result<fs::path> download_dir() override { return os::downloads_folder(); }
  // The webview data shares the app data folder.
  Result<fs::path> webview_data_dir() override { return app_data_dir(); }
  // Goes through the EventHub singleton, the same one the event test listens on directly.
  void emit(const std::string& event, const bridge::Json& payload) override {
    bridge::EventHub::instance().emit(event, payload);
  }
  // No windows exist here: lookups return null and creation fails.
  std::shared_ptr<bridge::Window> get_window(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<bridge::Window>> create_window(const bridge::WindowSpec&) override {
    return fail("no windows");
  }
  // Throwing instead of returning lets a restart unwind out of call() into the test rather than
  // ending the process.
  [[noreturn]] void restart(const fs::path&) override { throw Restarted{}; }
  runtime::Runtime& runtime() override { return rt_; }

 private:
  runtime::Runtime& rt_;
};

// Every call here resolves or is rejected; a command that keeps the answer
// back shows up as unsettled.
struct Outcome {
  // false means no answer arrived before HUNG_PEER_TIMEOUT. ok and value then keep their defaults.
  bool settled = false;
  bool ok = false;
  bridge::Json value;
};

// Each test gets a fresh runtime, main queue, router and app. The router is built from the
// manifest's command rights, with core, opener, process and notification commands registered. The
// fetch plugin is added only by the test that needs it.
class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executor and the global runtime are set first, so work that commands schedule during a
    // test runs on main_.
    rt_.set_main_executor(&main_);
    runtime::Runtime::set_global(&rt_);
    router_ = std::make_unique<plugins::Router>(manifest::build_command_rights());
    const plugins::AppInfo info{manifest::PRODUCT_NAME, manifest::VERSION, manifest::IDENTIFIER,
                                manifest::PACKAGE_NAME};
    plugins::register_core_commands(*router_, info);
    plugins::register_opener_commands(*router_);
    plugins::register_process_commands(*router_);
    plugins::register_notification_commands(*router_, info);
    // handle_invoke reaches the router through this global. TearDown clears it before the fixture
    // destroys the router.
    bridge::set_plugin_router(router_.get());
    app_ = std::make_shared<TestApp>(rt_);
  }
  void TearDown() override { bridge::set_plugin_router(nullptr); }

  // The local main page, the caller the access list grants most commands to.
  static bridge::Caller main_page() {
    return bridge::Caller{"main", "main", "tavu://localhost/index.html", true};
  }
  // A remote page in a second window. RefusalsNameTheCommandAndRunNothing shows that it is refused
  // even commands the main page may call.
  static bridge::Caller viewer_page() {
    return bridge::Caller{"kaynak", "kaynak", "https://www.mevzuat.gov.tr/", false};
  }

  // Sends one command the way the bridge does, then runs main_ until the sink holds an answer or
  // the timeout passes.
  Outcome call(const std::string& name, bridge::Json args = bridge::Json::object(),
               bridge::Caller caller = main_page()) {
    auto sink = std::make_shared<headless::CapturedAnswer>(main_);
    bridge::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.caller = std::move(caller);
    c.app = app_;
    c.responder = bridge::Responder(sink);
    // The second argument is the dispatcher for the app's own commands. Here it returns false for
    // every call, so only router commands are exercised.
    bridge::handle_invoke(std::move(c), [](bridge::CommandCall) { return false; });
    Outcome o;
    o.settled = main_.run_until([&] { return sink->done(); }, tavu::testing::HUNG_PEER_TIMEOUT);
    if (!o.settled) return o;
    bridge::Answer a = sink->take();
    // Anything that is not a rejection counts as success. value holds the payload either way, so
    // on a refusal it is the error message.
    o.ok = a.kind != bridge::Answer::Kind::rejection;
    o.value = a.json;
    return o;
  }

  runtime::Runtime rt_{2, 8};
  headless::MainQueue main_;
  std::unique_ptr<plugins::Router> router_;
  std::shared_ptr<TestApp> app_;
};

TEST_F(Plugins, ApplicationQueries) {
  struct Case {
    const char* name;
    bridge::Json answer;
  };
  // Each query must answer with the manifest's own value. supports_multiple_windows answers true
  // even though TestApp has no windows.
  const Case cases[] = {
      {"plugin:app|version", "0.1.61"},
      {"plugin:app|name", "quodrix"},
      {"plugin:app|identifier", "ai.quodrix.tavu"},
      {"plugin:app|supports_multiple_windows", true},
  };
  for (const auto& c : cases) {
    auto o = call(c.name);
    EXPECT_TRUE(o.ok) << c.name;
    EXPECT_EQ(o.value, c.answer) << c.name;
  }
}

TEST_F(Plugins, RefusalsNameTheCommandAndRunNothing) {
  struct Case {
    const char* name;
    bridge::Caller caller;
  };
  // The first four are main-page commands outside its grants, and the next two are granted
  // commands called from the remote page. The last two show that label and origin must both match:
  // "main" on a foreign origin is refused, and so is the local origin under the other label.
  const Case cases[] = {
      {"plugin:window|set_size", main_page()},
      {"plugin:window|close", main_page()},
      {"plugin:process|exit", main_page()},
      {"plugin:opener|open_path", main_page()},
      {"plugin:app|version", viewer_page()},
      {"plugin:process|restart", viewer_page()},
      {"plugin:app|version", bridge::Caller{"main", "main", "https://evil.example/", false}},
      {"plugin:app|version",
       bridge::Caller{"kaynak", "kaynak", "tavu://localhost/index.html", true}},
  };
  for (const auto& c : cases) {
    auto o = call(c.name, bridge::Json::object(), c.caller);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.value, std::string("command ") + c.name + " not allowed by the access list");
  }
  // Own commands from a page that is not local never reach the dispatcher.
  auto own = call("doc_fetch", {{"url", "https://x/"}}, viewer_page());
  EXPECT_EQ(own.value, "command doc_fetch not allowed by the access list");
}

// Commands that are granted but that no plugin in this build registers get their own message,
// which sets a missing registration apart from an access refusal.
TEST_F(Plugins, GrantedCommandsThisBuildDoesNotCarry) {
  for (const char* name : {"plugin:menu|new", "plugin:tray|new", "plugin:image|from_bytes",
                           "plugin:notification|get_active", "plugin:app|register_listener"}) {
    auto o = call(name);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, std::string("command ") + name + " is not supported in this build");
  }
  // Names the framework does not define are not found, from any page.
  for (const char* name : {"plugin:menu", "plugin:nothing|here", "plugin:window|no_such"}) {
    // "plugin:menu", with no '|', is also reported as not found. The remote page gets the same
    // text, so a name is looked up before access is checked.
    EXPECT_EQ(call(name).value, std::string("command ") + name + " not found");
    EXPECT_EQ(call(name, bridge::Json::object(), viewer_page()).value,
              std::string("command ") + name + " not found");
  }
}

TEST_F(Plugins, PageEventsReachListenersUntilUnlistened) {
  std::vector<bridge::Json> seen;
  bridge::EventHub::instance().listen_native("page-said",
                                             [&](const bridge::Json& p) { seen.push_back(p); });

  // The id is an unsigned number, and the caller's label "main" is recorded on EventHub as a
  // listener of the event.
  auto id = call("plugin:event|listen", {{"event", "tavu-download"}});
  ASSERT_TRUE(id.ok);
  ASSERT_TRUE(id.value.is_number_unsigned());
  EXPECT_EQ(bridge::EventHub::instance().listeners("tavu-download"),
            std::vector<std::string>{"main"});

  auto emitted = call("plugin:event|emit", {{"event", "page-said"}, {"payload", {{"a", 1}}}});
  EXPECT_TRUE(emitted.ok);
  // call waits for the answer, so by now the page's event has reached the native listener
  // registered above.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (bridge::Json{{"a", 1}}));

  auto to =
      call("plugin:event|emit_to",
           {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "page-said"}});
  EXPECT_TRUE(to.ok);
  // A target given as a number instead of an object is rejected.
  EXPECT_FALSE(call("plugin:event|emit_to", {{"target", 5}, {"event", "x"}}).ok);

  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "tavu-download"}, {"id", id.value}}).ok);
  EXPECT_TRUE(bridge::EventHub::instance().listeners("tavu-download").empty());

  // Listening needs a non-empty event name, and unlisten rejects a negative id.
  EXPECT_FALSE(call("plugin:event|listen", bridge::Json::object()).ok);
  EXPECT_FALSE(call("plugin:event|listen", {{"event", ""}}).ok);
  EXPECT_FALSE(call("plugin:event|unlisten", {{"event", "x"}, {"id", -1}}).ok);
}

TEST_F(Plugins, PathCommands) {
  // Expected app_data paths start from root/data because setup set XDG_DATA_HOME there.
  const std::string data = (desktop_env().root / "data").string();
  struct Case {
    const char* name;
    bridge::Json args;
    bridge::Json answer;  // null: rejected
  };
  // app_data joins a normalized relative path and rejects an absolute one. resolve restarts at
  // each absolute part and drops a trailing slash. normalize turns "" into ".". join keeps "/b" as
  // a segment and leaves a trailing slash after "c/..". The root has no directory name, and a name
  // without a dot has no extension.
  const Case cases[] = {
      {"resolve_directory", {{"directory", "app_data"}}, data + "/ai.quodrix.tavu"},
      {"resolve_directory",
       {{"directory", "app_data"}, {"path", "a/../b"}},
       data + "/ai.quodrix.tavu/b"},
      {"resolve_directory", {{"directory", "app_data"}, {"path", "/etc"}}, nullptr},
      {"resolve_directory", {{"directory", "no_such"}}, nullptr},
      {"resolve", {{"paths", {"/a", "b", "../c"}}}, "/a/c"},
      {"resolve", {{"paths", {"/a", "/x/y/"}}}, "/x/y"},
      {"normalize", {{"path", "a/./b/../c"}}, "a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"a", "/b", "c/.."}}}, "a/b/"},
      {"directory_name", {{"path", "/a/b/c.pdf"}}, "/a/b"},
      {"directory_name", {{"path", "/"}}, nullptr},
      {"extension_name", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"extension_name", {{"path", "/a/b/c"}}, nullptr},
      {"base_name", {{"path", "/a/b/c.pdf"}}, "c.pdf"},
      {"base_name", {{"path", "/a/b/c.pdf"}, {"ext", ".pdf"}}, "c"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
  };
  for (const auto& c : cases) {
    auto o = call(std::string("plugin:path|") + c.name, c.args);
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    // On a mismatch, streaming o.value prints the error text or the unexpected answer.
    EXPECT_EQ(o.ok, !c.answer.is_null()) << o.value;
    if (!c.answer.is_null()) {
      EXPECT_EQ(o.value, c.answer);
    }
  }
}

// A resource that tells when it is closed.
struct Held : plugins::Resource {
  // Points at a flag owned by the test, which must outlive the resource.
  bool* closed;
  explicit Held(bool* c) : closed(c) {}
  void close() override { *closed = true; }
};

TEST_F(Plugins, ResourcesClose) {
  bool closed = false;
  auto id = router_->resources()->add(std::make_shared<Held>(&closed));
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", id}}).ok);
  EXPECT_TRUE(closed);
  // The first close removed the id, so a second close reports it as invalid.
  auto again = call("plugin:resources|close", {{"rid", id}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "resource id " + std::to_string(id) + " is invalid");
  // An rid given as a string is rejected.
  EXPECT_FALSE(call("plugin:resources|close", {{"rid", "1"}}).ok);
}

// The fetch plugin's requests share the table: the resources' close frees
// them, and the plugin's own cancel leaves ids of other kinds alone.
TEST_F(Plugins, ResourcesCloseFreesFetchRequests) {
  // The plugin is given the router's resource table, so its request ids and other resources share
  // one id space.
  auto fetch = std::make_shared<plugins::http_fetch::FetchPlugin>(rt_, router_->resources());
  plugins::http_fetch::register_http_fetch_plugin(*router_, fetch);
  // The fetch call answers with the request's rid, and open_count counts open requests.
  auto request = call("plugin:http|fetch", {{"url", "https://api.quodrix.ai/v1/ping"}});
  ASSERT_TRUE(request.ok) << request.value;
  EXPECT_EQ(fetch->open_count(), 1u);
  // Closing through the generic resources command frees the fetch request, after which fetch_send
  // no longer knows the id.
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", request.value}}).ok);
  EXPECT_EQ(fetch->open_count(), 0u);
  EXPECT_EQ(call("plugin:http|fetch_send", {{"rid", request.value}}).value,
            "invalid request id " + request.value.dump());

  bool closed = false;
  auto other = router_->resources()->add(std::make_shared<Held>(&closed));
  // fetch_cancel answers ok for an id of another kind, but neither closes it nor removes it from
  // the table.
  EXPECT_TRUE(call("plugin:http|fetch_cancel", {{"rid", other}}).ok);
  EXPECT_EQ(call("plugin:http|fetch_send", {{"rid", other}}).value,
            "invalid request id " + std::to_string(other));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(router_->resources()->get(other));
}

// call never returns: Restarted propagates out of the command run, which shows that the restart
// reached TestApp.
TEST_F(Plugins, RestartIsCarriedOut) { EXPECT_THROW(call("plugin:process|restart"), Restarted); }

TEST_F(Plugins, OpenUrlWithinScopeReachesTheSystemHandler) {
  const std::vector<std::string> allowed = {"https://quodrix.ai/fiyatlar",
                                            "https://www.yargitay.gov.tr/",
                                            "http://example.org/a?b=c",
                                            "mailto:destek@quodrix.ai",
                                            "tel:+902120000000",
                                            "vscode:extension/x",
                                            "cursor://anysphere.cursor-deeplink/mcp/install"};
  for (const auto& url : allowed) {
    auto o = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_TRUE(o.ok) << url << " " << o.value;
  }
  // Launches are waited for because the handler is a separate process. The results are sorted
  // because launches may finish in any order.
  ASSERT_TRUE(desktop_env().wait_opened(allowed.size()));
  auto opened = desktop_env().opened();
  std::sort(opened.begin(), opened.end());
  auto expected = allowed;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
}

TEST_F(Plugins, OpenUrlOutsideScopeIsRefused) {
  for (const char* url : {"file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)",
                          "HTTPS://example.org/"}) {
    auto o = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, std::string("not allowed to open url ") + url);
  }
  EXPECT_FALSE(call("plugin:opener|open_url", bridge::Json::object()).ok);
  // Refusals happen before anything is launched.
  EXPECT_TRUE(desktop_env().opened().empty());
}

TEST_F(Plugins, RevealAsksTheFileManager) {
  // Starts only the file manager, so reveal has a service to call.
  desktop_env().start_services(false, true);
  fs::path file = desktop_env().root / "home" / "Karar 1.pdf";
  std::ofstream(file) << "x";
  auto o = call("plugin:opener|reveal_item_in_folder", {{"paths", {file.string()}}});
  EXPECT_TRUE(o.ok) << o.value;
  ASSERT_TRUE(desktop_env().wait_service_log(1));
  auto line = bridge::Json::parse(desktop_env().service_log().at(0));
  EXPECT_EQ(line["method"], "ShowItems");
  // The item goes as a file URI with its space percent-encoded as %20.
  EXPECT_EQ(line["uris"], bridge::Json::array({"file://" + (desktop_env().root / "home").string() +
                                               "/Karar%201.pdf"}));
  desktop_env().stop_services();
}

// With no file manager on the bus, reveal opens the containing folder through the default handler,
// which is the recorder's inode/directory entry.
TEST_F(Plugins, RevealWithoutFileManagerOpensTheFolder) {
  fs::path dir = desktop_env().root / "home" / "Downloads";
  fs::create_directories(dir);
  std::ofstream(dir / "a.pdf") << "x";
  auto o = call("plugin:opener|reveal_item_in_folder", {{"paths", {(dir / "a.pdf").string()}}});
  EXPECT_TRUE(o.ok) << o.value;
  ASSERT_TRUE(desktop_env().wait_opened(1));
  // The handler gets the folder, as a path or as a file address.
  auto folder = desktop_env().opened().at(0);
  EXPECT_TRUE(folder == dir.string() || folder == "file://" + dir.string()) << folder;

  auto missing =
      call("plugin:opener|reveal_item_in_folder", {{"paths", {(dir / "none.pdf").string()}}});
  EXPECT_FALSE(missing.ok);
  // A missing file is rejected with the OS error text for errno 2, and a relative path is rejected
  // too.
  EXPECT_EQ(missing.value, "No such file or directory (os error 2)");
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_folder", {{"paths", {"rel/a.pdf"}}}).ok);
}

TEST_F(Plugins, NotificationsReachTheNotificationService) {
  // Both permission queries report granted without any service running.
  EXPECT_EQ(call("plugin:notification|is_permission_granted").value, true);
  EXPECT_EQ(call("plugin:notification|request_permission").value, "granted");

  desktop_env().start_services(true, false);
  auto o = call("plugin:notification|notify",
                {{"options", {{"title", "Rapor hazır"}, {"body", "Karar analizi tamamlandı"}}}});
  EXPECT_TRUE(o.ok) << o.value;
  // Read without waiting: the service logs Notify before it replies, so the line is already in the
  // file. The loop keeps the last Notify line.
  auto log = desktop_env().service_log();
  bridge::Json notify;
  for (const auto& l : log) {
    auto j = bridge::Json::parse(l);
    if (j["method"] == "Notify") notify = j;
  }
  // The app name is the product name passed to register_notification_commands through AppInfo.
  EXPECT_EQ(notify["app"], "quodrix");
  EXPECT_EQ(notify["summary"], "Rapor hazır");
  EXPECT_EQ(notify["body"], "Karar analizi tamamlandı");
  desktop_env().stop_services();

  // A notification needs a title, and options must be present.
  EXPECT_FALSE(call("plugin:notification|notify", {{"options", {{"body", "no title"}}}}).ok);
  EXPECT_FALSE(call("plugin:notification|notify", bridge::Json::object()).ok);
}

// With the services stopped, nothing owns the notification name, yet the call still settles, as a
// rejection with a fixed prefix.
TEST_F(Plugins, NotificationWithoutServiceIsRejected) {
  auto o = call("plugin:notification|notify", {{"options", {{"title", "x"}}}});
  EXPECT_TRUE(o.settled);
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.value.get<std::string>().starts_with("failed to show the notification: "))
      << o.value;
}

}  // namespace
}  // namespace tavu

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Only the test runs get a private desktop; listing the tests needs none.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).starts_with("--gtest_list_tests");
  if (listing) return RUN_ALL_TESTS();
  // Setup runs before the tests and teardown after them, so the folder, bus and services are gone
  // before the exit code is returned.
  tavu::testing::desktop_env().setup();
  int rc = RUN_ALL_TESTS();
  tavu::testing::desktop_env().teardown();
  return rc;
}
