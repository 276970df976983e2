// The update flow over TLS inside a private network namespace: the endpoints
// and the package host answer under their real names through the test's
// resolver. Each case runs a copy of this program from a temporary folder
// ("--update-child"), which checks, downloads, verifies and installs over
// itself and starts again; the package is a script that records how it was
// started.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "framework/headless/headless_app.hpp"
#include "framework/http/client.hpp"
#include "framework/os/restart.hpp"
#include "framework/plugins/updater/http_transport.hpp"
#include "framework/plugins/updater/install.hpp"
#include "framework/plugins/updater/minisign.hpp"
#include "framework/plugins/updater/update_manifest.hpp"
#include "framework/plugins/updater/updater.hpp"
#include "manifest/identity.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/server_timeouts.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavu;
using namespace tavu::plugins::updater;

namespace {

// The updater tries the endpoints in this order. The second one is only asked when the first gives
// no valid manifest, as the fallback test shows through the server's request log.
const char* ENDPOINT_1 = "https://quodrix.ai/tavu/latest.json";
const char* ENDPOINT_2 = "https://storage.googleapis.com/quodrix-tavu-releases/latest.json";

using tavu::testing::read_all;
using tavu::testing::TempDir;
using tavu::testing::write_text;

// Gives the two endpoint hosts and the package host the private namespace's address, where the
// suite's TLS server listens. Any other name fails, so no lookup leaves the test.
class TestResolver final : public http::Resolver {
 public:
  runtime::Task<Result<http::Addresses>> resolve(std::string host) override {
    if (host == "quodrix.ai" || host == "storage.googleapis.com" || host == "releases.quodrix.ai") {
      co_return http::Addresses{*http::IpAddress::parse("198.18.0.1")};
    }
    co_return fail("unknown host " + host);
  }
};

// The child: one update from check to restart, as the program does it.
// argv: --update-child CA PUBKEY_FILE [--as-nobody]; the outcome of a refusal
// goes to $TAVU_TEST_MARKER.refused.
int update_child(int argc, char** argv) {
  // The layout is argv[1] "--update-child", argv[2] the CA file, argv[3] the file holding the
  // base64 public key, and an optional argv[4].
  std::string ca = argv[2];
  std::string pubkey = read_all(argv[3]);
  // The group is dropped before the user, since setgid is refused once the process no longer runs
  // as root. Status 100 leaves no refusal file, so run_child falls to its status-0 check and fails
  // with the child's log.
  if (argc > 4 && std::string(argv[4]) == "--as-nobody") {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
  }
  std::string marker = std::getenv("TAVU_TEST_MARKER");
  // The main executor is set before the app is made. The child's outcome is handed back through
  // this queue, which run_until drains on this thread.
  runtime::Runtime rt(2, 8);
  runtime::Runtime::set_global(&rt);
  headless::MainQueue main;
  rt.set_main_executor(&main);
  auto app = std::make_shared<headless::HeadlessApp>(rt, manifest::IDENTIFIER);

  http::ClientOptions o;
  o.resolver = std::make_shared<TestResolver>();
  o.ca_file = ca;
  o.proxy = http::ProxyMatcher();
  // The settings hold the endpoints in order, the public key text, and the "passive" mode.
  UpdaterSettings settings{{ENDPOINT_1, ENDPOINT_2}, pubkey, "passive"};
  // The program's restart, without windows to close first.
  InstallTarget target = InstallTarget::this_program(manifest::PACKAGE_NAME);
  // Here the restart goes straight to os::restart_process. If the exec succeeds, the installed
  // program replaces this process with the same arguments. If it fails, the call returns and
  // download_and_install reports the error, as the exec-format test expects.
  target.restart = [](bridge::AppHandle&, const fs::path& program) {
    os::restart_process(program);
  };
  // The running version is 0.1.61. Manifests for 0.1.62 or 0.2.0 are offers, while 0.1.60 and
  // 0.1.61 give "no update".
  Updater up(settings, "0.1.61", std::make_shared<HttpUpdateTransport>(rt, o), std::move(target),
             std::make_shared<plugins::ResourceTable>());

  std::optional<std::string> outcome;
  // The coroutine holds references to locals that outlive it, because run_until blocks below. The
  // result is posted to the main queue so that only this thread writes outcome.
  rt.spawn([](Updater& up, std::shared_ptr<headless::HeadlessApp> app,
              std::optional<std::string>& out, headless::MainQueue& main) -> runtime::Task<void> {
    auto offer = co_await up.check();
    std::string text;
    if (!offer) {
      text = "check: " + offer.error();
    } else if (offer->is_null()) {
      text = "no update";
    } else {
      auto r = co_await up.download_and_install((*offer)["rid"], app);
      // A successful install restarts into the new program and never gets here, so a success
      // answer means no restart happened.
      text = r ? "installed without restart" : "install: " + r.error();
    }
    main.post([&out, text] { out = text; });
  }(up, app, outcome, main));
  main.run_until([&] { return outcome.has_value(); }, tavu::testing::HUNG_PEER_TIMEOUT);
  // If nothing arrives before HUNG_PEER_TIMEOUT, "timed out" is recorded in its place.
  write_text(marker + ".refused", outcome.value_or("timed out"));
  std::fflush(nullptr);
  // Stdio is flushed first because _Exit skips it. Status 3 is what run_child expects from a child
  // that ended by itself rather than by the restart.
  std::_Exit(3);
}

// One TLS server per suite listens on port 443 of the namespace address for all three host names.
// Each test sets its answers in routes, keyed by the Host header, a space and the path.
class UpdateFlow : public ::testing::Test {
 protected:
  static inline tavu::testing::TestPki* pki = nullptr;
  static inline httplib::SSLServer* server = nullptr;
  static inline std::thread* thread = nullptr;
  // mu guards routes and seen, which the server thread and the test thread both touch.
  static inline std::mutex mu;
  // What the servers answer, set per test.
  static inline std::map<std::string, std::pair<int, std::string>> routes;  // "host path" -> answer
  static inline std::vector<std::string> seen;

  static void SetUpTestSuite() {
    pki = new tavu::testing::TestPki(
        "DNS:quodrix.ai,DNS:storage.googleapis.com,DNS:releases.quodrix.ai");
    server = new httplib::SSLServer(pki->cert().c_str(), pki->key().c_str());
    tavu::testing::allow_slow_peers(*server);
    // Every request is recorded in seen before the lookup, including ones that get a 404. A route
    // that was not set answers 404.
    server->Get(".*", [](const httplib::Request& rq, httplib::Response& rs) {
      std::string key = rq.get_header_value("Host") + " " + rq.path;
      std::lock_guard lk(mu);
      seen.push_back(key);
      auto it = routes.find(key);
      if (it == routes.end()) {
        rs.status = 404;
        return;
      }
      rs.status = it->second.first;
      rs.set_content(it->second.second, "application/octet-stream");
    });
    ASSERT_TRUE(server->bind_to_port(tavu::testing::NS_V4, 443));
    // listen_after_bind blocks this thread until stop() in TearDownTestSuite. Stopping first lets
    // the join return.
    thread = new std::thread([] { server->listen_after_bind(); });
  }
  static void TearDownTestSuite() {
    server->stop();
    thread->join();
    delete thread;
    delete server;
    delete pki;
  }

  // Each test gets a fresh folder with a copy of this test program as the installed program.
  // original keeps its bytes, so refusals can be checked as changing nothing. package is a script
  // that writes its $0 and arguments, one per line, to $TAVU_TEST_MARKER.
  void SetUp() override {
    std::lock_guard lk(mu);
    routes.clear();
    seen.clear();
    dir = tmp.path();
    // The 0755 modes let a child running as user 65534 reach and run the program and read the key
    // files. The app folder stays unwritable for that user.
    fs::permissions(dir, fs::perms(0755));
    key = make_key("update");
    program = dir / "app" / "quodrix-tavu";
    fs::create_directories(program.parent_path());
    fs::permissions(program.parent_path(), fs::perms(0755));
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms(0755));
    original = read_all(program);
    package = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TAVU_TEST_MARKER\"\n";
  }

  struct Key {
    fs::path pub, sec;
  };
  // The -W option makes a key without a password, so signing needs no input. The public key is
  // made readable for a child that drops its rights.
  Key make_key(const std::string& name) {
    Key k{dir / (name + ".pub"), dir / (name + ".key")};
    std::string cmd = "minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "'";
    EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
    fs::permissions(k.pub, fs::perms(0644));
    return k;
  }
  std::string sign(const Key& k, std::string_view data) {
    fs::path f = dir / "sign.bin";
    write_text(f, data);
    // The old signature file is removed, so a signing step that fails can never hand back a
    // previous signature.
    fs::remove(dir / "sign.bin.minisig");
    std::string cmd = "minisign -S -s '" + k.sec.string() + "' -m '" + f.string() + "'";
    EXPECT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
    return base64_encode(read_all(dir / "sign.bin.minisig"));
  }
  // The manifest has one platform entry under platform_key(), pointing at the package host. An
  // empty signature produces the "unsigned" refusal.
  std::string manifest(const std::string& version, const std::string& signature) {
    bridge::Json m = {
        {"version", version}, {"notes", "Yeni sürüm"}, {"pub_date", "2026-12-13T12:00:00Z"}};
    m["platforms"][platform_key()] = {{"signature", signature},
                                      {"url", "https://releases.quodrix.ai/pkg/quodrix-tavu"}};
    return m.dump();
  }
  void serve(const std::string& host_path, int status, std::string body) {
    std::lock_guard lk(mu);
    routes[host_path] = {status, std::move(body)};
  }

  // Runs the copy; answers the child's refusal text, or "" when it restarted.
  std::string run_child(bool as_nobody = false) {
    fs::path settings_key = dir / "settings.pubkey";
    write_text(settings_key, base64_encode(read_all(key.pub)));
    fs::permissions(settings_key, fs::perms(0644));
    fs::path marker = dir / "marker";
    fs::remove(marker);
    fs::remove(dir / "marker.refused");
    fs::path out = dir / "child.log";
    std::string cmd = "TAVU_TEST_MARKER='" + marker.string() + "' '" + program.string() +
                      "' --update-child '" + pki->ca() + "' '" + settings_key.string() + "'" +
                      (as_nobody ? " --as-nobody" : "") + " >'" + out.string() + "' 2>&1";
    // The folder is opened to every user so the dropped child can write its refusal file beside
    // the program folder.
    if (as_nobody) fs::permissions(dir, fs::perms(0777));
    int rc = std::system(cmd.c_str());
    // A refusal file means the child ended by itself with status 3. Without it, the child was
    // replaced by the installed script, whose exit status is checked.
    if (fs::exists(dir / "marker.refused")) {
      EXPECT_EQ(WEXITSTATUS(rc), 3);
      return read_all(dir / "marker.refused");
    }
    EXPECT_EQ(WEXITSTATUS(rc), 0) << read_all(out);
    return "";
  }

  TempDir tmp;
  fs::path dir, program;
  Key key;
  std::string original, package;
};

// A newer signed package replaces the program with the same mode and is started again from the
// same path. Only the program is left in its folder.
TEST_F(UpdateFlow, ANewerSignedVersionIsInstalledAndStartedWithTheSameArguments) {
  serve("quodrix.ai /tavu/latest.json", 200, manifest("0.2.0", sign(key, package)));
  serve("releases.quodrix.ai /pkg/quodrix-tavu", 200, package);
  EXPECT_EQ(run_child(), "");
  EXPECT_EQ(read_all(program), package);
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
  // The new program was started from the program's path with the old arguments.
  std::string started = read_all(dir / "marker");
  // The child was run without --as-nobody, so the script records its path and then three
  // arguments: "--update-child", the CA file and the settings key file.
  EXPECT_EQ(started, program.string() + "\n--update-child\n" + pki->ca() + "\n" +
                         (dir / "settings.pubkey").string() + "\n");
  // Nothing but the program is in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()),
            1);
}

// A 503 from the first endpoint sends the check to the second. The log shows both endpoints were
// asked in order before the package host.
TEST_F(UpdateFlow, TheSecondEndpointAnswersWhenTheFirstDoesNot) {
  serve("quodrix.ai /tavu/latest.json", 503, "down");
  serve("storage.googleapis.com /quodrix-tavu-releases/latest.json", 200,
        manifest("0.1.62", sign(key, package)));
  serve("releases.quodrix.ai /pkg/quodrix-tavu", 200, package);
  EXPECT_EQ(run_child(), "");
  EXPECT_EQ(read_all(program), package);
  std::lock_guard lk(mu);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"quodrix.ai /tavu/latest.json",
                                      "storage.googleapis.com /quodrix-tavu-releases/latest.json",
                                      "releases.quodrix.ai /pkg/quodrix-tavu"}));
}

TEST_F(UpdateFlow, RefusedUpdatesChangeNothing) {
  Key other = make_key("other");
  // One appended line makes the served bytes differ from the package the signature covers.
  std::string tampered = package + "rm -rf \"$HOME\"\n";
  struct Case {
    std::string name;
    std::string version, signature, served;
    bool as_nobody = false;
    std::string expected;  // part of the refusal
  };
  // Each case is refused at a different step. A missing signature is refused at check. The
  // tampered case fails verification after download. The wrong key signs the right bytes. Versions
  // 0.1.60 and 0.1.61 are not newer than 0.1.61. The unwritable case runs as user 65534.
  std::vector<Case> cases = {
      {"unsigned", "0.2.0", "", package, false,
       "check: the update 0.2.0 for " + platform_key() + " is not signed"},
      {"tampered", "0.2.0", sign(key, package), tampered, false,
       "install: the update was not installed: the update signature does not match the downloaded "
       "package"},
      {"wrong key", "0.2.0", sign(other, package), package, false, "not with the update key"},
      {"older", "0.1.60", sign(key, package), package, false, "no update"},
      {"same", "0.1.61", sign(key, package), package, false, "no update"},
      {"not writable", "0.2.0", sign(key, package), package, true,
       "install: cannot install the update: " + (dir / "app").string() +
           " is not writable by this user (Permission denied (os error 13))"},
  };
  // The cases share one program and folder. serve overwrites both routes and run_child clears the
  // markers, so each case starts from the same state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("quodrix.ai /tavu/latest.json", 200, manifest(c.version, c.signature));
    serve("releases.quodrix.ai /pkg/quodrix-tavu", 200, c.served);
    std::string refusal = run_child(c.as_nobody);
    EXPECT_NE(refusal.find(c.expected), std::string::npos) << refusal;
    EXPECT_TRUE(read_all(program) == original);
    EXPECT_FALSE(fs::exists(dir / "marker"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
  }
}

// The text has no interpreter line, so exec fails with ENOEXEC after the file is installed. The
// restart returns, and the new file stays in place.
TEST_F(UpdateFlow, AnInstalledFileThatCannotBeStartedIsAnsweredAndTheProgramRunsOn) {
  std::string not_a_program = "bu bir program değil\n";
  serve("quodrix.ai /tavu/latest.json", 200, manifest("0.2.0", sign(key, not_a_program)));
  serve("releases.quodrix.ai /pkg/quodrix-tavu", 200, not_a_program);
  // The child hears the reason and ends on its own (status 3), not through
  // the restart's exit.
  EXPECT_EQ(run_child(),
            "install: the update was installed but the program could not be started again: "
            "Exec format error (os error 8)");
  EXPECT_EQ(read_all(program), not_a_program);
  EXPECT_FALSE(fs::exists(dir / "marker"));
}

// Without routes both endpoints answer 404. The error names each endpoint with its reason, joined
// by "; ".
TEST_F(UpdateFlow, EndpointsThatDoNotAnswerAreReported) {
  // Neither endpoint has a manifest; the package host is never asked.
  std::string refusal = run_child();
  EXPECT_EQ(refusal,
            std::string("check: could not fetch a valid update manifest from any endpoint (") +
                ENDPOINT_1 + ": the server answered with status 404; " + ENDPOINT_2 +
                ": the server answered with status 404)");
  EXPECT_TRUE(read_all(program) == original);
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode is chosen before entering a network namespace. The child already runs inside
  // its parent's namespace, where the server listens, and a new namespace would have no route to
  // it.
  if (argc > 1 && std::string(argv[1]) == "--update-child") return update_child(argc, argv);
  if (!tavu::testing::enter_private_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
