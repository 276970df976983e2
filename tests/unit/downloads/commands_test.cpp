/*
 * Tests the download commands. decode_percent_name is checked on its own. save_download is driven
 * through a FakeApp whose Downloads folder sits in a temporary directory, with a raw body and
 * headers. download_reveal is checked for refusing paths that are not inside that folder. Each
 * successful save answers the full saved path as a JSON string, and the file's bytes are read
 * back. When the FakeApp has no folder, both commands hand back its error text unchanged.
 */
#include "src/downloads/commands.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_app.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;
using namespace tavu::downloads;
using tavu::testing::FakeApp;
using tavu::testing::file_names;
using tavu::testing::read_all;
using tavu::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Malformed or truncated escapes stay literal and "+" is not read as a space. In "%%41" the first
// percent is kept and the rest decodes. Hex digits match in either case, and %00 yields a real NUL
// byte, so the decoded name may hold "/" or NUL. The save tests below show these being replaced
// afterwards.
TEST(DecodePercentName, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Rapor%20%C3%B6zet.pdf", "Rapor özet.pdf"},
      {"a+b.pdf", "a+b.pdf"},
      {"%ZZ.pdf", "%ZZ.pdf"},
      {"%C3.pdf", "\xEF\xBF\xBD.pdf"},
      {"%2F", "/"},
      {"%e2%82%ac", "€"},
      {"%41%4a%4B", "AJK"},
      {"%", "%"},
      {"%4", "%4"},
      {"ab%4", "ab%4"},
      {"%%41", "%A"},
      {"%00x", std::string("\0x", 2)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_percent_name(c.in), c.out) << c.in;
}

// The members are declared in this order so tmp exists before downloads and app are built from it.
// The Downloads subfolder itself is not created, so tests can check that the first save makes it.
struct Saver {
  TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  FakeApp app{downloads};

  // Wraps the body and headers as a RawBody, the argument form save_download accepts. A parsed
  // JSON object is refused, as a later test shows.
  Result<bridge::Json> save(std::string body,
                            std::vector<std::pair<std::string, std::string>> headers) {
    bridge::CommandCall call;
    call.name = "save_download";
    call.args = bridge::RawBody{std::move(body), std::move(headers)};
    return save_download(app, call);
  }
};

TEST(SaveDownload, NameComesFromTheHeader) {
  struct Case {
    std::optional<std::string> header;
    std::string saved_as;
  };
  // All cases share one Saver, so their order matters. The missing header takes the fallback name,
  // and the two later untrusted headers fall back to the same name and get (1) and (2). "%2F"
  // decodes to "/", which the name cleaning turns into "_".
  const Case cases[] = {
      {"Rapor%20%C3%B6zet.pdf", "Rapor özet.pdf"},
      {"a+b.pdf", "a+b.pdf"},
      {"%ZZ.pdf", "%ZZ.pdf"},
      {"%C3.pdf", "\xEF\xBF\xBD.pdf"},
      {"%2F", "_"},
      {"photo%E2%80%AEgpj.sh", "photo_gpj.sh"},  // a format character, as in every save
      {std::nullopt, "indirilen-dosya"},
      {"\xC3\xB6zet.pdf", "indirilen-dosya (1)"},  // a raw non-ASCII byte: name not trusted
      {"a\x01"
       "b.pdf",
       "indirilen-dosya (2)"},
      {"a\tb.pdf", "a_b.pdf"},  // a tab is allowed in the header, replaced in the name
  };
  Saver s;
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"content-type", "application/octet-stream"}};
    // Only the nullopt case leaves the x-name header out.
    if (c.header) headers.emplace_back("x-name", *c.header);
    auto r = s.save("govde", headers);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->get<std::string>(), (s.downloads / c.saved_as).string());
    EXPECT_EQ(read_all(s.downloads / c.saved_as), "govde");
  }
}

TEST(SaveDownload, CreatesTheDownloadsFolderAndSavesEmptyBodies) {
  Saver s;
  // An empty body with a plain name: the still-missing folder is created and a zero-byte file is
  // written.
  auto r = s.save("", {{"x-name", "bos.txt"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get<std::string>(), (s.downloads / "bos.txt").string());
  EXPECT_EQ(fs::file_size(s.downloads / "bos.txt"), 0u);
}

TEST(SaveDownload, RefusesAJsonBody) {
  Saver s;
  bridge::CommandCall call;
  call.name = "save_download";
  call.args = bridge::Json::parse(R"({"name":"a.pdf","data":[1,2,3]})");
  auto r = save_download(s.app, call);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Geçersiz indirme.");
  EXPECT_FALSE(fs::exists(s.downloads));
}

// An app without a downloads folder: the folder lookup's error text is what the command returns.
TEST(SaveDownload, PassesOnFolderFailures) {
  FakeApp app(std::nullopt);
  bridge::CommandCall call;
  call.args = bridge::RawBody{"x", {}};
  auto r = save_download(app, call);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
}

// The tree holds a sibling folder whose name starts with "Downloads", a file outside, a nested
// file inside, and a link inside that points outside. A path through "..", a link leading out, a
// missing file and the empty string must all be refused. A plain string-prefix test would pass the
// sibling, and an unresolved link would pass the escape. Every refusal gives one identical
// message, so an outside path cannot be told apart from a missing one.
TEST(DownloadReveal, RefusesWhatIsNotInsideTheDownloadsFolder) {
  TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  fs::create_directories(downloads / "alt");
  fs::create_directories(tmp / "Downloads2");
  tavu::testing::write_text(tmp / "Downloads2" / "x.pdf", "x");
  tavu::testing::write_text(tmp / "disari.pdf", "x");
  tavu::testing::write_text(downloads / "alt" / "ic.pdf", "x");
  fs::create_symlink(tmp / "disari.pdf", downloads / "kacis.pdf");
  FakeApp app(downloads);
  const fs::path refused[] = {
      tmp / "Downloads2" / "x.pdf",  // sibling sharing the prefix
      tmp / "disari.pdf",            // outside
      downloads / "yok.pdf",         // gone
      downloads / "alt" / ".." / ".." / "disari.pdf",
      downloads / "kacis.pdf",  // a link leading out
      "",
  };
  for (const auto& p : refused) {
    auto r = download_reveal(app, p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "Dosya bulunamadı.") << p;
  }
}

TEST(DownloadReveal, PassesOnFolderFailures) {
  FakeApp app(std::nullopt);
  auto r = download_reveal(app, "/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
}

}  // namespace
