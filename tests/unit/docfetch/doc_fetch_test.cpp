#include "src/docfetch/doc_fetch.hpp"

#include <gtest/gtest.h>

#include "framework/text/utf8.hpp"
#include "tests/support/tasks.hpp"

namespace tavu::docfetch {
namespace {

url::Url U(const char* s) { return url::Url::parse(s).value(); }

TEST(PdfTest, SignatureMustLieWithinTheWindow) {
  EXPECT_TRUE(is_pdf("%PDF-"));
  EXPECT_TRUE(is_pdf("%PDF-1.7\n..."));
  EXPECT_FALSE(is_pdf("%PDF"));
  EXPECT_FALSE(is_pdf(""));
  EXPECT_TRUE(is_pdf("\xEF\xBB\xBF  \n%PDF-1.4"));
  EXPECT_FALSE(is_pdf("%pdf-1.4"));
  for (std::size_t offset : {1018u, 1019u, 1020u, 1023u, 2000u}) {
    std::string body(offset, ' ');
    body += "%PDF-1.4";
    body += std::string(100, 'x');
    EXPECT_EQ(is_pdf(body), offset <= 1019) << offset;
  }
  // The window is cut at the body's end as well.
  EXPECT_TRUE(is_pdf(std::string(1019, 'a') + "%PDF-"));
  // An occurrence in the window is enough even when another lies beyond it.
  EXPECT_TRUE(is_pdf("x%PDF-" + std::string(3000, 'y') + "%PDF-"));
}

TEST(ThesisLink, Cases) {
  auto req = U("https://tez.test/a/b/page?x=1");
  struct Case {
    const char* page;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"<a href=\"TezGoster?key=K\">", "https://tez.test/a/b/TezGoster?key=K"},
      {"<a href=\"/x/TezGoster?key=K\">", "https://tez.test/a/b/TezGoster?key=K"},
      {"<a href='TezGoster?key=abc&amp;p=2'>", "https://tez.test/a/b/TezGoster?key=abc&amp;p=2"},
      {"TezGoster?key=A B", "https://tez.test/a/b/TezGoster?key=A"},
      {"TezGoster?key=A>", "https://tez.test/a/b/TezGoster?key=A"},
      {"TezGoster?key=A\tB", "https://tez.test/a/b/TezGoster?key=A"},
      {"TezGoster?key=A\xC2\xA0rest", "https://tez.test/a/b/TezGoster?key=A"},      // U+00A0
      {"TezGoster?key=A\xE3\x80\x80rest", "https://tez.test/a/b/TezGoster?key=A"},  // U+3000
      {"TezGoster?key=A\xE2\x80\xAFrest", "https://tez.test/a/b/TezGoster?key=A"},  // U+202F
      {"TezGoster?key=A#frag\"", "https://tez.test/a/b/TezGoster?key=A#frag"},
      {"TezGoster?key=first\" TezGoster?key=second\"", "https://tez.test/a/b/TezGoster?key=first"},
      {"TezGoster?key=ends-here", std::nullopt},
      {"tezgoster?key=K\"", std::nullopt},
      {"nothing here", std::nullopt},
      {"TezGoster?key=\"", "https://tez.test/a/b/TezGoster?key="},
  };
  for (const auto& c : cases) EXPECT_EQ(find_thesis_link(req, c.page), c.want) << c.page;
  // Port and scheme come from the requested address.
  EXPECT_EQ(find_thesis_link(U("http://198.18.0.1:8080/dir/p"), "TezGoster?key=9'"),
            "http://198.18.0.1:8080/dir/TezGoster?key=9");
}

// Pages that are not valid UTF-8: the scan stays inside the text and finds
// what it finds in the same page made valid first.
TEST(ThesisLink, AnyBytes) {
  auto req = U("https://tez.test/a/b/page");
  struct Case {
    std::string page;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"TezGoster?key=\xF0", std::nullopt},  // a lead byte at the very end
      {"TezGoster?key=\xE2\x80", std::nullopt},
      {"TezGoster?key=\xF0\x9F\x98", std::nullopt},
      {"TezGoster?key=A\xF0\"", "https://tez.test/a/b/TezGoster?key=A%EF%BF%BD"},
      {"TezGoster?key=A\xF0\x9F\"", "https://tez.test/a/b/TezGoster?key=A%EF%BF%BD"},
      // The lead byte does not swallow the quotation mark that ends the link.
      {"TezGoster?key=A\xE2\"B\"", "https://tez.test/a/b/TezGoster?key=A%EF%BF%BD"},
      {"TezGoster?key=\xC0\xAF\xFF\xED\xA0\x80 ",
       "https://tez.test/a/b/TezGoster?key=%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"\xFF\xFETezGoster?key=\xE2\x80\xA8",
       "https://tez.test/a/b/TezGoster?key="},  // U+2028 ends it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_thesis_link(req, c.page), c.want) << c.page;
    EXPECT_EQ(find_thesis_link(req, c.page), find_thesis_link(req, text::lossy_utf8(c.page)))
        << c.page;
  }
}

TEST(DocFetchChecks, RejectsBeforeAnyRequest) {
  runtime::Runtime rt(2);
  auto run = [&](std::string url) {
    auto r = tavu::testing::run_task(rt, doc_fetch(rt, std::move(url)));
    return r.ok() ? std::string("ok") : r.error();
  };
  EXPECT_EQ(run("not an address"), "geçersiz adres");
  EXPECT_EQ(run("/relative/only"), "geçersiz adres");
  EXPECT_EQ(run("ftp://198.18.0.1/x.pdf"), "yalnız http/https");
  EXPECT_EQ(run("http://169.254.169.254/latest/meta-data"), "yerel ağ adreslerine erişilemez");
  EXPECT_EQ(run("http://[::ffff:127.0.0.1]:1/"), "yerel ağ adreslerine erişilemez");
}

TEST(Constants, AsDocumented) {
  EXPECT_EQ(BROWSER_USER_AGENT.size(), 117u);
  EXPECT_EQ(MAX_DOCUMENT_BYTES, 120u * 1024 * 1024);
  EXPECT_EQ(DOCUMENT_FETCH_TIMEOUT, std::chrono::seconds(90));
}

}  // namespace
}  // namespace tavu::docfetch
