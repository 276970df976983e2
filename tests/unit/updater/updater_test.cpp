/*
 * Runs the updater's check, download and install against FakeTransport, which answers by exact
 * address and records each address asked for. The fixture builds each Updater with the fixture's
 * minisign key, current version 0.1.61, that transport and an install target. The target replaces
 * the file at `program` and records restarts instead of performing them. Each task is run to its
 * end with Harness::await, and check must come first, since its offer's rid names the pending
 * update that download, install and close act on. Tests read net->requested to see which endpoints
 * and packages were fetched.
 */
#include "framework/plugins/updater/updater.hpp"

#include <gtest/gtest.h>

#include <map>

#include "framework/plugins/updater/update_manifest.hpp"
#include "test_support.hpp"

namespace tavu::plugins::updater {
namespace {

using namespace testing;

// Serves fixed answers by address and records what was asked for.
class FakeTransport final : public UpdateTransport {
 public:
  // Keyed by the full address. An address with no entry fails as an unresolved host, so an
  // unserved package or endpoint is a network failure.
  std::map<std::string, Result<HttpAnswer>> answers;
  std::vector<std::string> requested;
  // Guards the request log that get appends to.
  std::mutex mu;

  void serve(const std::string& url, long status, Bytes body) {
    answers.insert_or_assign(url, Result<HttpAnswer>(HttpAnswer{status, std::move(body)}));
  }
  void refuse(const std::string& url, const std::string& message) {
    answers.insert_or_assign(url, Result<HttpAnswer>(fail(message)));
  }

  runtime::Task<Result<HttpAnswer>> get(std::string url, std::uint64_t limit,
                                        ProgressFn progress) override {
    {
      std::lock_guard lk(mu);
      requested.push_back(url);
    }
    auto it = answers.find(url);
    if (it == answers.end()) co_return fail("Could not resolve hostname");
    // A stored failure is answered again as a fresh failure with the same message.
    if (!it->second) co_return fail(it->second.error());
    HttpAnswer a = it->second.value();
    if (a.body.size() > limit) co_return fail("body larger than the limit");
    if (progress) {
      // Progress is reported in steps of up to 100000 bytes. For the fixture's 700022-byte package
      // that gives eight calls, ending at 700022, which the download test bounds between 2 and 9
      // events.
      for (size_t sent = 0; sent < a.body.size();) {
        sent = std::min(a.body.size(), sent + 100000);
        progress(sent, a.body.size());
      }
    }
    co_return a;
  }
};

constexpr const char* EP1 = "https://updates-one.test/tavu/latest.json";
constexpr const char* EP2 = "https://updates-two.test/latest.json";
// The package lives on the first endpoint's host over https, and every manifest from the fixture
// points here unless given another url.
constexpr const char* PKG = "https://updates-one.test/tavu/quodrix-tavu-0.2.0";

class UpdaterTest : public ::testing::Test {
 protected:
  TempDir dir;
  KeyPair key = make_key_pair(dir.path(), "update");
  Harness h;
  std::shared_ptr<FakeTransport> net = std::make_shared<FakeTransport>();
  // 21 bytes of shell header, 700000 filler bytes and a newline, so the installed file runs as a
  // shell script when restarted. It is 700022 bytes in all.
  std::string package = "#!/bin/sh\necho 0.2.0\n" + std::string(700000, '#') + "\n";
  fs::path program = dir / "quodrix-tavu";
  std::vector<fs::path> restarted;

  void SetUp() override {
    // The old program's text and mode let tests show that refused updates leave it untouched.
    write_text(program, "old program 0.1.61");
    fs::permissions(program, fs::perms(0755));
  }

  std::unique_ptr<Updater> make_updater(std::vector<std::string> endpoints = {EP1, EP2}) {
    UpdaterSettings s{std::move(endpoints), key.settings_pubkey(), "passive"};
    InstallTarget target{
        [this]() -> Result<fs::path> { return program; },
        [this](bridge::AppHandle&, const fs::path& p) { restarted.push_back(p); },
        "",  // no installed package
    };
    // A fresh resource table per updater makes the first offer's rid 1, which several tests use
    // directly.
    return std::make_unique<Updater>(std::move(s), "0.1.61", net, std::move(target),
                                     std::make_shared<plugins::ResourceTable>());
  }

  // Besides this platform's entry, the manifest always carries a windows entry with a junk
  // signature, which the updater must ignore on this machine.
  std::string manifest(const std::string& version, const std::string& signature,
                       const std::string& url = PKG) {
    bridge::Json m = bridge::Json::object();
    m["version"] = version;
    m["notes"] = "Hata düzeltmeleri";
    m["pub_date"] = "2026-12-10T09:00:00Z";
    m["platforms"][platform_key()] = {{"signature", signature}, {"url", url}};
    m["platforms"]["windows-x86_64"] = {{"signature", "x"}, {"url", "https://elsewhere.test/x"}};
    return m.dump();
  }

  // Manifests carry the signature file as base64, so the text from sign is encoded here.
  std::string signed_by(const KeyPair& k, std::string_view data) {
    return base64_encode(sign(dir.path(), k, data));
  }
};

TEST_F(UpdaterTest, OffersDownloadsVerifiesAndInstallsANewerVersion) {
  net->serve(EP1, 200, manifest("0.2.0", signed_by(key, package)));
  net->serve(PKG, 200, package);
  auto up = make_updater();

  auto offer = h.await(up->check());
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->dump(), R"({"rid":1,"currentVersion":"0.1.61","version":"0.2.0",)"
                           R"("notes":"Hata düzeltmeleri","pubDate":"2026-12-10T09:00:00Z"})");
  // Only the first endpoint is asked, because it answered. The package itself is not fetched by
  // check.
  EXPECT_EQ(net->requested, std::vector<std::string>{EP1});

  // Download fetches and verifies the package and emits progress events to the app, but leaves the
  // program file as it was.
  auto done = h.await(up->download(1, h.app));
  ASSERT_TRUE(done) << done.error();
  // Progress went out in steps and ended at the full size.
  auto events = h.app->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_LT(events.size(), 10u);
  EXPECT_EQ(events.back().name, PROGRESS_EVENT);
  EXPECT_EQ(events.back().payload["downloaded"], package.size());
  EXPECT_EQ(events.back().payload["total"], package.size());
  EXPECT_EQ(events.back().payload["rid"], 1);
  EXPECT_EQ(read_all(program), "old program 0.1.61");  // nothing installed yet

  auto installed = h.await(up->install(1, h.app));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_all(program), package);
  // The replaced file keeps the old program's 0755 mode.
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
  EXPECT_EQ(restarted, std::vector<fs::path>{program});
}

TEST_F(UpdaterTest, DownloadAndInstallInOneCall) {
  // A prerelease of a higher patch still ranks above 0.1.61, so it is offered.
  net->serve(EP1, 200, manifest("0.1.62-rc.1", signed_by(key, package)));
  net->serve(PKG, 200, package);
  auto up = make_updater();
  auto offer = h.await(up->check());
  ASSERT_TRUE(offer && offer->is_object());
  auto r = h.await(up->download_and_install((*offer)["rid"], h.app));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(program), package);
  EXPECT_EQ(restarted.size(), 1u);
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionIsNoUpdate) {
  auto up = make_updater();
  // These are equal, older, a prerelease of the current version, which ranks below it, and the
  // current version with build metadata, which has no say. Each gives a null answer and creates no
  // pending update.
  for (const char* v : {"0.1.61", "0.1.60", "0.0.99", "0.1.61-rc.9", "0.1.61+rebuild"}) {
    net->serve(EP1, 200, manifest(v, signed_by(key, package)));
    auto r = h.await(up->check());
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_TRUE(r->is_null()) << v;
  }
  EXPECT_EQ(up->pending_count(), 0u);
  EXPECT_EQ(read_all(program), "old program 0.1.61");
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrderUntilOneAnswers) {
  struct Case {
    std::function<void()> first;
    bool second_asked;
  };
  auto good = manifest("0.2.0", signed_by(key, package));
  // A connection failure, a non-200 status and a 200 body that is not a manifest all move on to
  // EP2. A valid first answer stops there.
  std::vector<Case> cases = {
      {[&] { net->refuse(EP1, "Could not connect to server"); }, true},
      {[&] { net->serve(EP1, 404, "not here"); }, true},
      {[&] { net->serve(EP1, 200, "<html>captive portal</html>"); }, true},
      {[&] { net->serve(EP1, 200, good); }, false},
  };
  for (auto& c : cases) {
    // Each case builds a new updater and replaces EP1's answer, while EP2 always serves the good
    // manifest.
    net->requested.clear();
    c.first();
    net->serve(EP2, 200, good);
    auto up = make_updater();
    auto r = h.await(up->check());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["version"], "0.2.0");
    EXPECT_EQ(net->requested.size(), c.second_asked ? 2u : 1u);
  }

  // None answers: one error that names every endpoint's failure.
  net->requested.clear();
  net->refuse(EP1, "Could not connect to server");
  net->serve(EP2, 500, "boom");
  auto r = h.await(make_updater()->check());
  ASSERT_FALSE(r);
  // The error lists each endpoint with its own failure, in order, joined by "; ".
  EXPECT_EQ(r.error(), std::string("could not fetch a valid update manifest from any endpoint (") +
                           EP1 + ": Could not connect to server; " + EP2 +
                           ": the server answered with status 500)");

  // A plain-http endpoint is never asked.
  net->requested.clear();
  net->serve(EP2, 200, good);
  // The http endpoint is skipped without a request, so only EP2 appears in the log.
  r = h.await(make_updater({"http://updates-one.test/latest.json", EP2})->check());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(net->requested, std::vector<std::string>{EP2});
}

TEST_F(UpdaterTest, RefusedPackagesAreNeverInstalled) {
  KeyPair other = make_key_pair(dir.path(), "other");
  std::string tampered = package;
  tampered[1000] = '!';
  struct Case {
    std::string name;
    std::string signature;
    std::string served;
    std::string check_error;     // refused at check
    std::string download_error;  // refused at download
  };
  // Missing and unparsable signatures are refused at check. A tampered body and another key's
  // signature pass check and are refused only after the package is downloaded.
  std::vector<Case> cases = {
      {"unsigned", "", package, "the update 0.2.0 for " + platform_key() + " is not signed", ""},
      {"garbage signature", base64_encode("untrusted comment: x\nAAAA\n"), package,
       "invalid update signature: not a minisign signature", ""},
      {"tampered", signed_by(key, package), tampered, "",
       "the update was not installed: the update signature does not match the downloaded package"},
      {"wrong key", signed_by(other, package), package, "", "not with the update key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net->serve(EP1, 200, manifest("0.2.0", c.signature));
    net->serve(PKG, 200, c.served);
    auto up = make_updater();
    auto offer = h.await(up->check());
    if (!c.check_error.empty()) {
      ASSERT_FALSE(offer);
      EXPECT_EQ(offer.error(), c.check_error);
      continue;
    }
    ASSERT_TRUE(offer) << offer.error();
    std::uint32_t rid = (*offer)["rid"];
    auto d = h.await(up->download_and_install(rid, h.app));
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find(c.download_error), std::string::npos) << d.error();
    // Install after a refused download has nothing to install.
    auto i = h.await(up->install(rid, h.app));
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), "the update has not been downloaded");
  }
  EXPECT_EQ(read_all(program), "old program 0.1.61");
  EXPECT_TRUE(restarted.empty());
}

TEST_F(UpdaterTest, ANewFileThatCannotBeStartedIsAnsweredAndTheProgramRunsOn) {
  struct Case {
    std::string name;
    std::string package;
    int program_mode;  // the new file keeps it
    std::string reason;
  };
  // The old file's mode is set per case and the new file keeps it, so mode 0644 makes even a valid
  // script fail to start with permission denied.
  std::vector<Case> cases = {
      {"not a program", "this is not a program\n", 0755, "Exec format error (os error 8)"},
      {"a missing interpreter", "#!/nonexistent/sh\n", 0755,
       "No such file or directory (os error 2)"},
      {"no exec permission", package, 0644, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(program, "old program 0.1.61");
    fs::permissions(program, static_cast<fs::perms>(c.program_mode));
    net->serve(EP1, 200, manifest("0.2.0", signed_by(key, c.package)));
    net->serve(PKG, 200, c.package);
    auto up = make_updater();
    auto offer = h.await(up->check());
    ASSERT_TRUE(offer && offer->is_object());
    auto r = h.await(up->download_and_install((*offer)["rid"], h.app));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "the update was installed but the program could not be started again: " + c.reason);
    EXPECT_EQ(read_all(program), c.package);
    // The application's restart, which would end this process, was never asked for.
    EXPECT_TRUE(restarted.empty());
  }
}

TEST_F(UpdaterTest, OfferedPackagesMustComeOverHttpsForThisPlatform) {
  auto up = make_updater();
  // An http package address is refused at check, before any download.
  net->serve(EP1, 200, manifest("0.2.0", signed_by(key, package), "http://updates-one.test/pkg"));
  auto r = h.await(up->check());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "the update package address is not an https address: http://updates-one.test/pkg");

  bridge::Json m = bridge::Json::parse(manifest("0.2.0", "sig"));
  // Only this platform's entry is removed; the windows entry remains and does not count.
  m["platforms"].erase(platform_key());
  net->serve(EP1, 200, m.dump());
  r = h.await(up->check());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update 0.2.0 has no package for " + platform_key());
}

TEST_F(UpdaterTest, AProgramThatCannotBeReplacedIsReportedBeforeTheDownload) {
  net->serve(EP1, 200, manifest("0.2.0", signed_by(key, package)));
  net->serve(PKG, 200, package);
  auto up = make_updater();
  auto offer = h.await(up->check());
  ASSERT_TRUE(offer);
  // The install target reads this path when asked, so the failure shows up in
  // download_and_install. The empty request log proves the package was never fetched.
  program = dir / "gone" / "quodrix-tavu";
  net->requested.clear();
  auto r = h.await(up->download_and_install(1, h.app));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot install the update: "), std::string::npos) << r.error();
  EXPECT_TRUE(net->requested.empty());
}

TEST_F(UpdaterTest, ClosingFreesThePendingUpdate) {
  net->serve(EP1, 200, manifest("0.2.0", signed_by(key, package)));
  net->serve(PKG, 200, package);
  auto up = make_updater();
  auto a = h.await(up->check());
  // Each check creates its own pending update with a new rid, even for the same version.
  auto b = h.await(up->check());
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["rid"], (*b)["rid"]);
  EXPECT_EQ(up->pending_count(), 2u);
  EXPECT_TRUE(up->close((*a)["rid"]));
  // Close succeeds once; a second close of the same rid returns false.
  EXPECT_FALSE(up->close((*a)["rid"]));
  EXPECT_EQ(up->pending_count(), 1u);
  auto r = h.await(up->download((*a)["rid"], h.app));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown update resource id 1");
  r = h.await(up->install(99, h.app));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown update resource id 99");
}

}  // namespace
}  // namespace tavu::plugins::updater
