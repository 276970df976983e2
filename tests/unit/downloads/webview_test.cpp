#include "src/downloads/webview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "src/downloads/files.hpp"
#include "src/downloads/in_flight.hpp"
#include "src/downloads/private_folder.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;
using namespace tavu::downloads;
using tavu::testing::FakeApp;
using tavu::testing::file_names;
using tavu::testing::read_all;
using tavu::testing::TempDir;
using tavu::testing::write_text;
namespace fs = std::filesystem;
using Kind = bridge::WebviewDownloadEvent::Kind;

namespace {

// The table is process-wide: every test uses addresses of its own.
std::string fresh_address(const std::string& tail) {
  static std::atomic<int> n{0};
  return "https://files.example/" + std::to_string(n++) + "/" + tail;
}

// What the web view does with a destination: a new file, never through a link.
void webview_writes(const fs::path& destination, const std::string& bytes) {
  std::ofstream(destination, std::ios::binary | std::ios::trunc) << bytes;
}

// The destination is the file's name in a fresh private folder inside the
// Downloads folder; answers that name.
std::string private_file_name(const fs::path& downloads, const fs::path& destination) {
  EXPECT_EQ(destination.parent_path().parent_path(), downloads) << destination;
  EXPECT_TRUE(is_private_folder_name(destination.parent_path().filename().native())) << destination;
  EXPECT_TRUE(fs::is_directory(destination.parent_path()));
  return destination.filename();
}

struct Fixture {
  TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  FakeApp app{downloads};
  // The allowed downloads by address, as the backend keeps them.
  std::map<std::string, std::shared_ptr<bridge::WebviewDownloadJob>> jobs;

  // Answers the handler's decision and, when allowed, the path it claimed in
  // Downloads (else the proposal as it was left). The web view then writes
  // the download's bytes: its address.
  std::pair<bool, fs::path> request(const std::string& address, const std::string& proposed) {
    bridge::WebviewDownloadEvent e;
    e.kind = Kind::requested;
    e.url = address;
    e.destination = tmp / "webview-proposal" / proposed;
    bool allowed = download_handler_shim(app, e);
    if (!allowed) return {false, e.destination};
    EXPECT_TRUE(e.job);
    jobs[address] = e.job;
    webview_writes(e.destination, address);
    return {true, downloads / private_file_name(downloads, e.destination)};
  }

  // The report of a download the handler refused (no job of its own).
  bool finish(const std::string& address, bool success,
              std::optional<fs::path> final_path = std::nullopt) {
    return report(address, success, nullptr, std::move(final_path));
  }

  // The report of the allowed download of the address.
  bool end(const std::string& address, bool success) {
    auto job = std::move(jobs[address]);
    EXPECT_TRUE(job) << address;
    return report(address, success, std::move(job), std::nullopt);
  }

  bool report(const std::string& address, bool success,
              std::shared_ptr<bridge::WebviewDownloadJob> job, std::optional<fs::path> final_path) {
    bridge::WebviewDownloadEvent e;
    e.kind = Kind::finished;
    e.url = address;
    e.job = std::move(job);
    e.final_path = std::move(final_path);
    e.success = success;
    return download_handler_shim(app, e);
  }

  std::optional<InFlightDownload> entry(const std::string& address) {
    auto lock = InFlightDownloads::lock();
    auto* t = InFlightDownloads::table(lock);
    if (!t) return std::nullopt;
    auto it = t->find(address);
    if (it == t->end()) return std::nullopt;
    return it->second;
  }

  std::vector<bridge::Json> notices() {
    std::vector<bridge::Json> out;
    for (const auto& e : app.events()) {
      EXPECT_EQ(e.name, "tavu-download");
      EXPECT_TRUE(e.lock_was_free) << "emitted while holding the download lock";
      out.push_back(e.payload);
    }
    return out;
  }
};

bridge::Json notice(std::optional<fs::path> path, const std::string& name, bool ok) {
  bridge::Json j = bridge::Json::object();
  j["path"] = path ? bridge::Json(path->string()) : bridge::Json(nullptr);
  j["name"] = name;
  j["ok"] = ok;
  return j;
}

TEST(WebviewDownload, NoticeKeysComeInOrder) {
  EXPECT_EQ(notice(std::nullopt, "a.pdf", false).dump(),
            R"({"path":null,"name":"a.pdf","ok":false})");
  DownloadNotice n{"/d/a.pdf", "a.pdf", true};
  EXPECT_EQ(n.to_json().dump(), R"({"path":"/d/a.pdf","name":"a.pdf","ok":true})");
}

// absent --requested--> in flight (pending 0) --finished--> absent, with notice
TEST(WebviewDownload, AllowedDownloadGoesToDownloadsUnderItsSanitizedName) {
  Fixture f;
  std::string a = fresh_address("karar");
  bridge::WebviewDownloadEvent e;
  e.kind = Kind::requested;
  e.url = a;
  e.destination = "/proposed/by/webview/ignored.pdf";
  e.suggested_name = "Karar: 2023/15.pdf";
  bool allowed = download_handler_shim(f.app, e);
  const fs::path dest = f.downloads / "Karar_ 2023_15.pdf";
  EXPECT_TRUE(allowed);
  EXPECT_EQ(private_file_name(f.downloads, e.destination), "Karar_ 2023_15.pdf");
  ASSERT_TRUE(f.entry(a));
  EXPECT_EQ(f.entry(a)->path, dest);
  EXPECT_EQ(f.entry(a)->pending, 0u);
  EXPECT_TRUE(f.notices().empty());

  // The finished file moves out of its private folder, which goes, before
  // the page hears of it.
  webview_writes(e.destination, "karar");
  EXPECT_TRUE(f.report(a, true, e.job, e.destination));
  EXPECT_FALSE(f.entry(a));
  EXPECT_EQ(f.notices(), std::vector<bridge::Json>{notice(dest, "Karar_ 2023_15.pdf", true)});
  EXPECT_EQ(read_all(dest), "karar");
  EXPECT_EQ(file_names(f.downloads), std::vector<std::string>{"Karar_ 2023_15.pdf"});
}

TEST(WebviewDownload, ProposedNameIsSanitizedAndNumbered) {
  Fixture f;
  fs::create_directories(f.downloads);
  write_text(f.downloads / "rapor.pdf", "x");
  auto [allowed, dest] = f.request(fresh_address("r"), " ..rapor.pdf ");
  EXPECT_TRUE(allowed);
  EXPECT_EQ(dest, f.downloads / "rapor (1).pdf");
  // No file-name part at all.
  bridge::WebviewDownloadEvent e;
  e.kind = Kind::requested;
  e.url = fresh_address("none");
  e.destination = f.tmp.path() / "";
  EXPECT_TRUE(on_webview_download(f.app, e));
  EXPECT_EQ(private_file_name(f.downloads, e.destination), "indirilen-dosya");
  EXPECT_EQ(f.entry(e.url)->path, f.downloads / "indirilen-dosya");
}

// in flight --requested--> refused at once with its notice, pending + 1
TEST(WebviewDownload, SecondRequestOfAnAddressInFlightIsRefused) {
  Fixture f;
  std::string a = fresh_address("twice");
  auto [first, dest] = f.request(a, "ek.pdf");
  ASSERT_TRUE(first);
  auto [second, dest2] = f.request(a, "ek:2.pdf");
  EXPECT_FALSE(second);
  EXPECT_EQ(f.entry(a)->pending, 1u);
  EXPECT_EQ(f.entry(a)->path, dest);
  EXPECT_EQ(f.notices(), std::vector<bridge::Json>{notice(std::nullopt, "ek_2.pdf", false)});

  // The refused one's failure report is absorbed; then the first one ends.
  EXPECT_TRUE(f.finish(a, false));
  EXPECT_EQ(f.entry(a)->pending, 0u);
  EXPECT_EQ(f.notices().size(), 1u);
  EXPECT_TRUE(f.end(a, true));
  EXPECT_FALSE(f.entry(a));
  auto n = f.notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1], notice(dest, "ek.pdf", true));
  EXPECT_EQ(read_all(dest), a);
  EXPECT_EQ(file_names(f.downloads), std::vector<std::string>{"ek.pdf"});
}

TEST(WebviewDownload, ThreeQuickRequests) {
  Fixture f;
  std::string a = fresh_address("three");
  auto [ok1, dest] = f.request(a, "uc.pdf");
  ASSERT_TRUE(ok1);
  EXPECT_FALSE(f.request(a, "uc.pdf").first);
  EXPECT_FALSE(f.request(a, "uc.pdf").first);
  EXPECT_EQ(f.entry(a)->pending, 2u);
  f.finish(a, false);
  f.finish(a, false);
  EXPECT_EQ(f.entry(a)->pending, 0u);
  f.end(a, true);
  auto n = f.notices();
  ASSERT_EQ(n.size(), 3u);  // two refusals, one outcome
  EXPECT_EQ(n[0], notice(std::nullopt, "uc.pdf", false));
  EXPECT_EQ(n[1], notice(std::nullopt, "uc.pdf", false));
  EXPECT_EQ(n[2], notice(dest, "uc.pdf", true));
  EXPECT_FALSE(f.entry(a));
}

// in flight, pending > 0 --finished unsuccessful--> pending - 1, no notice
TEST(WebviewDownload, FailureWhileARefusedReportIsDueIsTakenForTheRefusedOne) {
  Fixture f;
  std::string a = fresh_address("fail");
  auto [ok1, dest] = f.request(a, "f.pdf");
  ASSERT_TRUE(ok1);
  f.request(a, "f.pdf");
  EXPECT_TRUE(f.end(a, false));  // really the first download's failure
  EXPECT_EQ(f.entry(a)->pending, 0u);
  EXPECT_EQ(f.notices().size(), 1u);
  EXPECT_EQ(file_names(f.downloads), std::vector<std::string>{}) << "its partial file went";
  EXPECT_TRUE(f.finish(a, false));  // the refused one's report ends the entry
  EXPECT_FALSE(f.entry(a));
  auto n = f.notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1], notice(dest, "f.pdf", false));
}

// in flight, pending > 0 --finished successful--> absent, notice
TEST(WebviewDownload, SuccessWhilePendingRemovesTheEntry) {
  Fixture f;
  std::string a = fresh_address("succ");
  auto [ok1, dest] = f.request(a, "s.pdf");
  ASSERT_TRUE(ok1);
  f.request(a, "s.pdf");
  EXPECT_TRUE(f.end(a, true));
  EXPECT_FALSE(f.entry(a));
  // The refused one's report comes later and finds nothing.
  EXPECT_TRUE(f.finish(a, false));
  auto n = f.notices();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1], notice(dest, "s.pdf", true));
  EXPECT_EQ(n[2], notice(std::nullopt, "", false));
}

// absent --finished--> notice built from the report alone
TEST(WebviewDownload, ReportForAnUnknownAddress) {
  Fixture f;
  EXPECT_TRUE(f.finish(fresh_address("never"), false));
  EXPECT_TRUE(f.finish(fresh_address("never"), true, fs::path("/elsewhere/x y.pdf")));
  auto n = f.notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], notice(std::nullopt, "", false));
  EXPECT_EQ(n[1], notice(fs::path("/elsewhere/x y.pdf"), "x y.pdf", true));
}

TEST(WebviewDownload, ReportedPathWinsOverTheChosenOne) {
  Fixture f;
  std::string a = fresh_address("moved");
  auto [ok1, dest] = f.request(a, "m.pdf");
  ASSERT_TRUE(ok1);
  fs::path reported = f.downloads / "m-final.pdf";
  f.finish(a, false, reported);
  EXPECT_EQ(f.notices(), std::vector<bridge::Json>{notice(reported, "m-final.pdf", false)});
}

TEST(WebviewDownload, TwoAddressesProposingOneNameGetTwoPaths) {
  Fixture f;
  auto [ok1, d1] = f.request(fresh_address("one"), "ayni.pdf");
  auto [ok2, d2] = f.request(fresh_address("two"), "ayni.pdf");
  EXPECT_TRUE(ok1 && ok2);
  EXPECT_EQ(d1, f.downloads / "ayni.pdf");
  EXPECT_EQ(d2, f.downloads / "ayni (1).pdf");
  EXPECT_FALSE(fs::exists(d1));  // chosen before either file exists
  // A save through the commands skips both claimed names too.
  auto saved = write_unique_file(f.downloads, "ayni.pdf", "x");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, f.downloads / "ayni (2).pdf");
}

// With every numbered form of the name taken the download is refused at once
// with its notice; the web view's report of the refusal stays silent, and no
// entry is left in the table.
TEST(WebviewDownload, EveryNumberedNameTakenIsRefusedWithANotice) {
  Fixture f;
  fs::create_directories(f.downloads);
  write_text(f.downloads / "ek.pdf", "x");
  for (std::uint64_t n = 1; n <= MAX_NAME_NUMBER; ++n) {
    write_text(f.downloads / ("ek (" + std::to_string(n) + ").pdf"), "");
  }
  const std::string a = fresh_address("full");
  auto [allowed, dest] = f.request(a, "ek.pdf");
  EXPECT_FALSE(allowed);
  EXPECT_EQ(dest, f.tmp / "webview-proposal" / "ek.pdf");
  EXPECT_FALSE(f.entry(a));
  EXPECT_TRUE(f.finish(a, false));
  EXPECT_EQ(f.notices(), std::vector<bridge::Json>{notice(std::nullopt, "ek.pdf", false)});
  {
    auto lock = InFlightDownloads::lock();
    EXPECT_FALSE(InFlightDownloads::unannounced(lock).count(a)) << "the report was paired";
  }
  // A name gets free again: the next request goes ahead.
  fs::remove(f.downloads / "ek (7).pdf");
  auto [again, path] = f.request(a, "ek.pdf");
  EXPECT_TRUE(again);
  EXPECT_EQ(path, f.downloads / "ek (7).pdf");
  EXPECT_TRUE(f.end(a, true));
  EXPECT_EQ(read_all(path), a);
}

// The web view reports a refused download as failed after the refusal; for a
// refusal without a Downloads folder that report must stay silent as well.
TEST(WebviewDownload, WithoutADownloadsFolderNothingIsAnnouncedFirstOrLater) {
  FakeApp app(std::nullopt);
  const std::string a = fresh_address("nofolder");
  for (int click = 0; click < 2; ++click) {
    bridge::WebviewDownloadEvent e;
    e.kind = Kind::requested;
    e.url = a;
    e.destination = "/tmp/x.pdf";
    EXPECT_FALSE(on_webview_download(app, e));
    EXPECT_EQ(e.destination, fs::path("/tmp/x.pdf"));
  }
  for (int report = 0; report < 2; ++report) {
    bridge::WebviewDownloadEvent e;
    e.kind = Kind::finished;
    e.url = a;
    EXPECT_TRUE(on_webview_download(app, e));
  }
  EXPECT_TRUE(app.events().empty());
  {
    auto lock = InFlightDownloads::lock();
    auto* t = InFlightDownloads::table(lock);
    EXPECT_TRUE(!t || !t->count(a));
    EXPECT_FALSE(InFlightDownloads::unannounced(lock).count(a)) << "both reports were paired";
  }
  // Once both reports are in, a later failure of that address is announced.
  bridge::WebviewDownloadEvent late;
  late.kind = Kind::finished;
  late.url = a;
  on_webview_download(app, late);
  EXPECT_EQ(app.events().size(), 1u);
}

// The folder goes away while a download is running: a second click is refused
// silently, its report absorbed, and the first download's failure still
// reaches the page with its chosen path.
TEST(WebviewDownload, AcceptedDownloadThatFailsIsStillAnnounced) {
  TempDir tmp;
  FakeApp app(tmp / "Downloads");
  const std::string a = fresh_address("gone");
  bridge::WebviewDownloadEvent first;
  first.kind = Kind::requested;
  first.url = a;
  first.destination = "/tmp/dava.pdf";
  ASSERT_TRUE(on_webview_download(app, first));
  const fs::path chosen = tmp / "Downloads" / "dava.pdf";
  webview_writes(first.destination, "partial");

  app.set_downloads(std::nullopt);
  bridge::WebviewDownloadEvent second = first;
  second.destination = "/tmp/dava.pdf";
  second.job = nullptr;
  EXPECT_FALSE(on_webview_download(app, second));
  EXPECT_TRUE(app.events().empty());

  bridge::WebviewDownloadEvent report;
  report.kind = Kind::finished;
  report.url = a;
  on_webview_download(app, report);  // the refused one's
  EXPECT_TRUE(app.events().empty());
  report.job = first.job;
  on_webview_download(app, report);  // the first one's failure
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, notice(chosen, "dava.pdf", false));
  EXPECT_EQ(file_names(tmp / "Downloads"), std::vector<std::string>{}) << "its partial file went";
}

// A decision that fails leaves the table as it was, so the later download of
// that address is not refused as a second one.
TEST(WebviewDownload, AFailedDecisionLeavesNoEntry) {
  Fixture f;
  const std::string a = fresh_address("throws");
  downloads::testing::before_create = [](const fs::path&) {
    throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(f.request(a, "k.pdf"), std::runtime_error);
  downloads::testing::before_create = nullptr;
  EXPECT_FALSE(f.entry(a));
  auto [allowed, dest] = f.request(a, "k.pdf");
  EXPECT_TRUE(allowed);
  EXPECT_EQ(dest, f.downloads / "k.pdf");
  EXPECT_TRUE(f.notices().empty());
}

// A finished file that cannot be moved out (here: gone) is a failed
// download: the page hears ok false with the path that was chosen.
TEST(WebviewDownload, AFileThatCannotBeMovedOutFails) {
  Fixture f;
  const std::string a = fresh_address("gone");
  bridge::WebviewDownloadEvent e;
  e.kind = Kind::requested;
  e.url = a;
  e.suggested_name = "yok.pdf";
  ASSERT_TRUE(on_webview_download(f.app, e));
  EXPECT_TRUE(f.report(a, true, e.job, e.destination));
  EXPECT_EQ(f.notices(),
            std::vector<bridge::Json>{notice(f.downloads / "yok.pdf", "yok.pdf", false)});
  EXPECT_FALSE(f.entry(a));
  EXPECT_EQ(file_names(f.downloads), std::vector<std::string>{});
}

// Links planted in Downloads under the download's name, its numbered forms
// and the temporary names a web view writes next to them: the targets keep
// their bytes and mode, and the download lands under a new name of its own,
// for the main window's handler and the viewer's alike.
TEST(WebviewDownload, PlantedLinksRedirectNothing) {
  using Handler = bool (*)(bridge::AppHandle&, bridge::WebviewDownloadEvent&);
  for (Handler handler : {Handler{on_webview_download}, Handler{on_outside_download}}) {
    Fixture f;
    fs::create_directories(f.downloads);
    write_text(f.tmp / ".bashrc", "alias ll='ls -l'\n");
    fs::permissions(f.tmp / ".bashrc", fs::perms::owner_read | fs::perms::owner_write);
    for (std::string n : {"report.pdf", "report (1).pdf"}) {
      for (std::string tail : {"", ".wkdownload", ".wkdownload~", "~"}) {
        fs::create_symlink("../.bashrc", f.downloads / (n + tail));
      }
    }
    fs::create_symlink("../elsewhere", f.downloads / "report (2).pdf.wkdownload");
    bridge::WebviewDownloadEvent e;
    e.kind = Kind::requested;
    e.url = fresh_address("planted");
    e.suggested_name = "report.pdf";
    ASSERT_TRUE(handler(f.app, e));
    webview_writes(e.destination, "downloaded");
    bridge::WebviewDownloadEvent done;
    done.kind = Kind::finished;
    done.url = e.url;
    done.job = std::move(e.job);
    done.final_path = e.destination;
    done.success = true;
    EXPECT_TRUE(handler(f.app, done));
    EXPECT_EQ(read_all(f.downloads / "report (2).pdf"), "downloaded");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.downloads / "report (2).pdf")));
    EXPECT_EQ(read_all(f.tmp / ".bashrc"), "alias ll='ls -l'\n");
    EXPECT_EQ(fs::status(f.tmp / ".bashrc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(f.tmp / "elsewhere"));
    EXPECT_EQ(file_names(f.downloads).size(), 10u);
  }
}

// A piece that would leave less than the free-space floor stops the download:
// the handler answers false to it; the unsuccessful report that follows takes
// the partial file and its folder away and reaches the page as any failure.
TEST(WebviewDownload, APieceBelowTheFreeSpaceFloorStopsTheDownload) {
  Fixture f;
  const std::string a = fresh_address("endless");
  auto [allowed, dest] = f.request(a, "sonsuz.bin");
  ASSERT_TRUE(allowed);
  bridge::WebviewDownloadEvent piece;
  piece.kind = Kind::received;
  piece.url = a;
  piece.job = f.jobs[a];
  piece.received_bytes = 64 * 1024;
  EXPECT_TRUE(on_webview_download(f.app, piece));
  piece.received_bytes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(on_webview_download(f.app, piece));
  piece.job = nullptr;  // a download of no handler's: nothing to keep
  EXPECT_TRUE(on_webview_download(f.app, piece));
  EXPECT_TRUE(f.end(a, false));
  EXPECT_EQ(f.notices(), std::vector<bridge::Json>{notice(dest, "sonsuz.bin", false)});
  EXPECT_EQ(file_names(f.downloads), std::vector<std::string>{});
}

// Downloads of outside pages: no notice, no in-flight entry; each finished
// file lands under a new, sanitized, unique name in the Downloads folder,
// whatever the page proposed, and nothing of a failed one is left.
TEST(OutsideDownload, LandsUnderAUniqueSanitizedName) {
  Fixture f;
  fs::create_directories(f.downloads);
  write_text(f.downloads / "notes.txt", "kullanıcının");
  write_text(f.downloads / "bash_profile", "kullanıcının");
  struct Case {
    std::optional<std::string> suggested;
    fs::path proposed;
    std::string want;
  } cases[] = {
      {"notes.txt", "", "notes (1).txt"},
      {"notes.txt", "", "notes (2).txt"},
      {".bash_profile", "", "bash_profile (1)"},
      {"../../.bashrc", "", "_.._.bashrc"},
      {std::nullopt, f.tmp / "elsewhere" / "notes.txt", "notes (3).txt"},
      {"", "", "indirilen-dosya"},
  };
  for (const auto& c : cases) {
    bridge::WebviewDownloadEvent e;
    e.kind = Kind::requested;
    e.url = fresh_address("outside");
    e.suggested_name = c.suggested;
    e.destination = c.proposed.empty() ? fs::path(c.suggested.value_or("")) : c.proposed;
    ASSERT_TRUE(on_outside_download(f.app, e)) << c.want;
    private_file_name(f.downloads, e.destination);
    EXPECT_FALSE(f.entry(e.url));
    webview_writes(e.destination, c.want);
    bridge::WebviewDownloadEvent done;
    done.kind = Kind::finished;
    done.url = e.url;
    done.job = std::move(e.job);
    done.success = true;
    EXPECT_TRUE(on_outside_download(f.app, done));
    EXPECT_EQ(read_all(f.downloads / c.want), c.want);
  }
  // A failed one leaves nothing.
  bridge::WebviewDownloadEvent e;
  e.kind = Kind::requested;
  e.url = fresh_address("outside");
  e.suggested_name = "kesik.pdf";
  ASSERT_TRUE(on_outside_download(f.app, e));
  webview_writes(e.destination, "part");
  bridge::WebviewDownloadEvent failed;
  failed.kind = Kind::finished;
  failed.url = e.url;
  failed.job = std::move(e.job);
  EXPECT_TRUE(on_outside_download(f.app, failed));

  EXPECT_EQ(read_all(f.downloads / "notes.txt"), "kullanıcının");
  EXPECT_EQ(read_all(f.downloads / "bash_profile"), "kullanıcının");
  EXPECT_FALSE(fs::exists(f.tmp / "elsewhere"));
  EXPECT_EQ(file_names(f.downloads).size(), 8u);
  EXPECT_TRUE(f.notices().empty());
}

TEST(OutsideDownload, RefusedWithoutAFolder) {
  FakeApp none(std::nullopt);
  bridge::WebviewDownloadEvent e;
  e.kind = Kind::requested;
  e.url = fresh_address("nofolder");
  e.suggested_name = "a.pdf";
  e.destination = "a.pdf";
  EXPECT_FALSE(on_outside_download(none, e));
  EXPECT_FALSE(e.job);
  EXPECT_EQ(e.destination, fs::path("a.pdf"));
  EXPECT_TRUE(none.events().empty());
}

}  // namespace
