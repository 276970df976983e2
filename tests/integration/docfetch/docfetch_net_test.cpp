// doc_fetch against real servers inside a private network namespace.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "src/docfetch/doc_fetch.hpp"
#include "src/docfetch/testing.hpp"
#include "tests/support/netns.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/server_timeouts.hpp"
#include "tests/support/tasks.hpp"
#include "tests/support/test_server.hpp"

namespace tavu::docfetch {
namespace {

using tavu::testing::Canary;
using tavu::testing::NS_V4;
using tavu::testing::NS_V6;
using tavu::testing::run_task;
using tavu::testing::TestPki;

// One small PDF, used as every PDF body served here; its size gives the PDF_BYTES outcome string.
const std::string PDF = "%PDF-1.4\n% test document\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

// Parses an address literal that each test here writes out in full.
http::IpAddress A(const char* s) { return http::IpAddress::parse(s).value(); }

// Runs an HTTP server at NS_V4 with the routes below and one at NS_V6 serving /doc.pdf. Canaries
// listen on loopback at the same port. Routes that call note() log each request into `seen` under
// mu. The mutex and condition variable let a route stall until the test calls release().
class DocFetchNet : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.http();
    s.Get("/doc.pdf", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.set_content(PDF, "application/pdf");
    });
    // /hop/N/rest: N redirects, each setting a cookie, then rest.
    s.Get(R"(/hop/(\d+)/(.*))", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      int n = std::stoi(rq.matches[1]);
      std::string rest = rq.matches[2];
      if (n > 0) {
        rs.status = 302;
        std::string loc = "/hop/" + std::to_string(n - 1) + "/" + rest;
        if (!rq.params.empty()) loc += "?key=" + rq.get_param_value("key");
        rs.set_header("Location", loc);
        rs.set_header("Set-Cookie", "h" + std::to_string(n) + "=" + rest + "; Path=/");
        return;
      }
      // At the end of the chain "page" yields an HTML link to a thesis; any other rest,
      // "TezGoster" included, yields the PDF.
      if (rest == "page") {
        rs.set_content("<html><a href=\"/x/TezGoster?key=Z\">tez</a></html>",
                       "text/html; charset=utf-8");
      } else if (rest == "TezGoster") {
        rs.set_content(PDF, "application/pdf");
      } else {
        rs.set_content(PDF, "application/pdf");
      }
    });
    s.Get("/to", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.status = 302;
      rs.set_header("Location", rq.get_param_value("u"));
    });
    // A thesis page that needs its session cookie on the follow-up.
    s.Get("/a/b/page", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      rs.set_header("Set-Cookie", "sess=42; Path=/");
      // The body holds two links, each ending in a quote. The follow-up has to take the first, K1,
      // because /a/b/TezGoster refuses any other key.
      rs.set_content("<p>TezGoster?key=K1\" and later TezGoster?key=K2\"</p>", "text/html");
    });
    s.Get("/a/b/TezGoster", [this](const httplib::Request& rq, httplib::Response& rs) {
      note(rq);
      // Answers 403 unless both the session cookie from the page and key K1 arrive.
      if (rq.get_header_value("Cookie").find("sess=42") == std::string::npos ||
          rq.get_param_value("key") != "K1") {
        rs.status = 403;
        return;
      }
      rs.set_content(PDF, "application/octet-stream");
    });
    // Redirected elsewhere before the page: the link still follows the requested address.
    s.Get("/moved/page", [](const httplib::Request&, httplib::Response& rs) {
      rs.status = 301;
      rs.set_header("Location", "/other/dir/page");
    });
    s.Get("/other/dir/page", [](const httplib::Request&, httplib::Response& rs) {
      // The link ends in an apostrophe and comes as XHTML. Resolved against /moved/, it reaches
      // the PDF route below.
      rs.set_content("TezGoster?key=M'", "application/xhtml+xml");
    });
    s.Get("/moved/TezGoster", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content(PDF, "application/pdf");
    });
    s.Get("/again/page", [](const httplib::Request&, httplib::Response& rs) {
      // This link leads to another HTML page with a link of its own; WhatIsNotAPdf expects that to
      // end in refusal rather than a second follow-up.
      rs.set_content("<a href='TezGoster?key=1'>", "text/html");
    });
    s.Get("/again/TezGoster", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content("<html>TezGoster?key=2'</html>", "text/html");
    });
    s.Get("/nolink", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content("<html>no link</html>", "text/html");
    });
    s.Get("/link-at-end", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content("<html>TezGoster?key=unterminated", "text/html");
    });
    s.Get("/plain", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content("just text", "text/plain");
    });
    s.Get("/pdf-as-html",
          [](const httplib::Request&, httplib::Response& rs) { rs.set_content(PDF, "text/html"); });
    s.Get("/html-as-pdf", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content("<html>TezGoster?key=1\"</html>", "application/pdf");
    });
    // Bare statuses with no body; the 302 carries no Location header.
    s.Get("/status/404", [](const httplib::Request&, httplib::Response& rs) { rs.status = 404; });
    s.Get("/status/302", [](const httplib::Request&, httplib::Response& rs) { rs.status = 302; });
    // Declares n bytes up front. Each callback hands the sink up to 1 MiB of a block made of the
    // PDF padded with spaces. bytes_sent adds up what was handed over, so SizeLimits can tell a
    // refusal on the declared length from one after the whole body.
    s.Get("/declared/(\\d+)", [this](const httplib::Request& rq, httplib::Response& rs) {
      std::size_t n = std::stoull(rq.matches[1]);
      rs.set_content_provider(n, "application/pdf",
                              [this](size_t off, size_t len, httplib::DataSink& sink) {
                                static const std::string block = [] {
                                  std::string b(1 << 20, ' ');
                                  b.replace(0, PDF.size(), PDF);
                                  return b;
                                }();
                                std::size_t take = std::min(len, block.size());
                                bytes_sent += take;
                                return sink.write(block.data(), take);
                              });
    });
    // Chunked, so no length is declared. Each call writes min(1 MiB, n - off). For n = 125829121
    // that is 120 full blocks and then one byte before done().
    s.Get("/streamed/(\\d+)", [](const httplib::Request& rq, httplib::Response& rs) {
      std::size_t n = std::stoull(rq.matches[1]);
      rs.set_chunked_content_provider("application/pdf", [n](size_t off, httplib::DataSink& sink) {
        static const std::string block = [] {
          std::string b(1 << 20, ' ');
          b.replace(0, PDF.size(), PDF);
          return b;
        }();
        if (off >= n) {
          sink.done();
          return true;
        }
        return sink.write(block.data(), std::min(block.size(), n - off));
      });
    });
    // Blocks before any header goes out, until the test's next release() or teardown.
    s.Get("/stall-head", [this](const httplib::Request&, httplib::Response& rs) {
      wait_release();
      rs.set_content(PDF, "application/pdf");
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& rs) {
      // The first call sends the PDF with the headers. The next call blocks until release(), so
      // the body stalls after the head has arrived.
      rs.set_chunked_content_provider("application/pdf",
                                      [this](size_t off, httplib::DataSink& sink) {
                                        if (off == 0) return sink.write(PDF.data(), PDF.size());
                                        wait_release();
                                        sink.done();
                                        return true;
                                      });
    });
    srv.start();
    srv6.http().Get("/doc.pdf", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content(PDF, "application/pdf");
    });
    srv6.start();
    // A fetch that reached loopback at this port would be counted here, which
    // expect_canaries_untouched rules out.
    canary4 = std::make_unique<Canary>("127.0.0.1", srv.port());
    canary6 = std::make_unique<Canary>("::1", srv.port());
    base = std::string("http://") + NS_V4 + ":" + std::to_string(srv.port());
  }

  // Clears the overrides so each test starts from the defaults. closing is set and waiters are
  // woken before the servers stop, so a handler still stalled in wait_release returns instead of
  // holding up stop().
  void TearDown() override {
    testing::clear_overrides();
    {
      std::lock_guard lk(mu);
      closing = true;
    }
    cv.notify_all();
    srv.stop();
    srv6.stop();
  }

  void note(const httplib::Request& rq) {
    std::lock_guard lk(mu);
    seen.push_back({rq.path, rq.get_header_value("Referer"), rq.get_header_value("Cookie"),
                    rq.get_header_value("User-Agent")});
  }
  // Waits for a release() after entry. For example, with releases at 3 on entry it waits until
  // releases reaches 4 or teardown begins.
  void wait_release() {
    // Until the next release(): each attempt of a test stalls anew.
    std::unique_lock lk(mu);
    int at = releases;
    cv.wait(lk, [&] { return releases > at || closing; });
  }
  void release() {
    std::lock_guard lk(mu);
    ++releases;
    cv.notify_all();
  }

  // The outcome as the page sees it: the bytes, or the rejection text.
  std::string fetch(const std::string& url) {
    // run_task waits for doc_fetch on the shared runtime. Success becomes "bytes:N", so each test
    // compares one string.
    auto r = run_task(rt, doc_fetch(rt, url));
    return r.ok() ? "bytes:" + std::to_string(r.value().size()) : r.error();
  }
  Result<Bytes> fetch_raw(const std::string& url) { return run_task(rt, doc_fetch(rt, url)); }

  void expect_canaries_untouched() {
    EXPECT_EQ(canary4->hits(), 0);
    EXPECT_EQ(canary6->hits(), 0);
  }

  struct Seen {
    std::string path, referer, cookie, agent;
  };

  runtime::Runtime& rt = tavu::testing::shared_runtime();
  tavu::testing::TestServer srv{NS_V4};
  tavu::testing::TestServer srv6{NS_V6};
  std::unique_ptr<Canary> canary4, canary6;
  std::string base;
  std::mutex mu;
  std::condition_variable cv;
  int releases = 0;
  bool closing = false;
  std::vector<Seen> seen;
  // Atomic because server threads add to it while the test thread reads it.
  std::atomic<std::size_t> bytes_sent{0};
};

const std::string PDF_BYTES = "bytes:" + std::to_string(PDF.size());

// The first request logged carries the browser User-Agent and no Referer.
TEST_F(DocFetchNet, PdfArrivesAsRawBytesOverBothFamilies) {
  auto r = fetch_raw(base + "/doc.pdf");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), PDF);
  EXPECT_EQ(
      fetch("http://[" + std::string(NS_V6) + "]:" + std::to_string(srv6.port()) + "/doc.pdf"),
      PDF_BYTES);
  std::lock_guard lk(mu);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].agent, BROWSER_USER_AGENT);
  EXPECT_EQ(seen[0].referer, "");
}

// The loopback literals are refused with one message before any connection. The loopback name
// fails only at the connection stage, so names are judged by their addresses.
TEST_F(DocFetchNet, LoopbackAndLocalNamesNeverConnect) {
  std::string port = std::to_string(srv.port());
  EXPECT_EQ(fetch("http://127.0.0.1:" + port + "/doc.pdf"), "yerel ağ adreslerine erişilemez");
  EXPECT_EQ(fetch("http://[::1]:" + port + "/doc.pdf"), "yerel ağ adreslerine erişilemez");
  EXPECT_EQ(fetch("http://localhost:" + port + "/doc.pdf"),
            "bağlanılamadı: error sending request for url (http://localhost:" + port + "/doc.pdf)");
  expect_canaries_untouched();
}

TEST_F(DocFetchNet, NamesConnectOnlyToTheirAllowedAddresses) {
  testing::Overrides o;
  o.lookup = [](const std::string& host) -> Result<http::Addresses> {
    if (host == "mixed.test")
      return http::Addresses{A("127.0.0.1"), A("10.0.0.1"), A("::1"), A(NS_V4)};
    if (host == "six.test") return http::Addresses{A("::1"), A(NS_V6)};
    // A name whose answers are all loopback or private gets the same connection error as one with
    // no answers at all.
    if (host == "inside.test") return http::Addresses{A("127.0.0.1"), A("::1"), A("192.168.1.1")};
    if (host == "empty.test") return http::Addresses{};
    return fail("Name or service not known");
  };
  testing::set_overrides(o);
  std::string port = std::to_string(srv.port());
  EXPECT_EQ(fetch("http://mixed.test:" + port + "/doc.pdf"), PDF_BYTES);
  EXPECT_EQ(fetch("http://six.test:" + std::to_string(srv6.port()) + "/doc.pdf"), PDF_BYTES);
  EXPECT_EQ(
      fetch("http://inside.test:" + port + "/doc.pdf"),
      "bağlanılamadı: error sending request for url (http://inside.test:" + port + "/doc.pdf)");
  EXPECT_EQ(
      fetch("http://empty.test:" + port + "/doc.pdf"),
      "bağlanılamadı: error sending request for url (http://empty.test:" + port + "/doc.pdf)");
  // A redirect to a name whose answers are all local is refused the same way.
  EXPECT_EQ(
      fetch(base + "/to?u=http://inside.test:" + port + "/doc.pdf"),
      "bağlanılamadı: error sending request for url (http://inside.test:" + port + "/doc.pdf)");
  expect_canaries_untouched();
}

TEST_F(DocFetchNet, RedirectChainLimitAndCookies) {
  // Nine redirects (hop 9 down to hop 0) are followed.
  EXPECT_EQ(fetch(base + "/hop/9/doc"), PDF_BYTES);
  {
    std::lock_guard lk(mu);
    // Every cookie set along the chain reaches the last hop.
    ASSERT_FALSE(seen.empty());
    // Checks cookies h1=doc through h9=doc on the last request.
    for (int n = 1; n <= 9; ++n) {
      // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "h" + std::string&&.
      std::string cookie = "h";
      cookie += std::to_string(n);
      cookie += "=doc";
      EXPECT_NE(seen.back().cookie.find(cookie), std::string::npos) << seen.back().cookie;
    }
  }
  // With ten redirects the client stops on the tenth, the one from /hop/1/doc, and names that URL.
  EXPECT_EQ(fetch(base + "/hop/10/doc"),
            "bağlanılamadı: error following redirect for url (" + base + "/hop/1/doc)");
}

TEST_F(DocFetchNet, RedirectTargetsAreChecked) {
  // Each target is reached through a redirect from /to: a link-local address, an ftp scheme,
  // loopback over both families, and a URL with user info.
  const std::string cases[] = {
      "http://169.254.169.254/latest/meta-data", "ftp://" + std::string(NS_V4) + "/doc.pdf",
      "http://127.0.0.1:" + std::to_string(srv.port()) + "/doc.pdf",
      "http://[::1]:" + std::to_string(srv.port()) + "/doc.pdf",
      // Refused by the client itself, whatever the policy says.
      "http://u:p@" + std::string(NS_V4) + ":" + std::to_string(srv.port()) + "/doc.pdf"};
  for (const auto& target : cases) {
    std::string from = base + "/to?u=" + target;
    // The error names the /to address as Url::parse normalizes it, so the expected text matches
    // its escaping.
    auto requested = url::Url::parse(from).value().href();
    EXPECT_EQ(fetch(from), "bağlanılamadı: error following redirect for url (" + requested + ")")
        << target;
  }
  expect_canaries_untouched();
}

TEST_F(DocFetchNet, ThesisFollowUpCarriesRefererAndCookies) {
  EXPECT_EQ(fetch(base + "/a/b/page"), PDF_BYTES);
  std::lock_guard lk(mu);
  // Only two requests reach the logging routes: the page and its one follow-up.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/a/b/TezGoster");
  EXPECT_EQ(seen[1].referer, base + "/a/b/page");
  EXPECT_NE(seen[1].cookie.find("sess=42"), std::string::npos);
}

TEST_F(DocFetchNet, ThesisLinkFollowsTheRequestedAddress) {
  // Redirected to /other/dir/ first; the link still resolves against /moved/.
  EXPECT_EQ(fetch(base + "/moved/page"), PDF_BYTES);
  // Each request has its own nine redirects.
  EXPECT_EQ(fetch(base + "/hop/9/page"), PDF_BYTES);
}

// The body is judged, not the content type. A PDF sent as HTML is accepted, and HTML sent as PDF
// is refused. Error statuses are reported by number.
TEST_F(DocFetchNet, WhatIsNotAPdf) {
  const std::string not_pdf = "bağlantı PDF döndürmedi";
  EXPECT_EQ(fetch(base + "/again/page"), not_pdf);
  EXPECT_EQ(fetch(base + "/nolink"), not_pdf);
  EXPECT_EQ(fetch(base + "/link-at-end"), not_pdf);
  EXPECT_EQ(fetch(base + "/plain"), not_pdf);
  EXPECT_EQ(fetch(base + "/html-as-pdf"), not_pdf);
  EXPECT_EQ(fetch(base + "/pdf-as-html"), PDF_BYTES);
  EXPECT_EQ(fetch(base + "/status/404"), "sunucu 404 döndü");
  EXPECT_EQ(fetch(base + "/status/302"), "sunucu 302 döndü");
}

// The limit is 125829120 bytes, that is 120 × 1048576. One byte more is refused whether the length
// is declared or only seen while streaming.
TEST_F(DocFetchNet, SizeLimits) {
  // Sizes are under test, not speed: a slow machine (or a sanitizer build)
  // may take longer than the usual budget to move 120 MiB.
  testing::Overrides o;
  o.timeout = tavu::testing::HUNG_PEER_TIMEOUT;
  testing::set_overrides(o);
  EXPECT_EQ(fetch(base + "/declared/125829121"), "dosya çok büyük");
  // Refused on the declared length, long before the body could have come.
  EXPECT_LT(bytes_sent.load(), 125829121u);
  EXPECT_EQ(fetch(base + "/declared/125829120"), "bytes:125829120");
  EXPECT_EQ(fetch(base + "/streamed/125829121"), "dosya çok büyük");
  EXPECT_EQ(fetch(base + "/streamed/125829120"), "bytes:125829120");
}

TEST_F(DocFetchNet, ABodyOfUntrustworthyLengthIsNoDocument) {
  // RawServer sends the exact header bytes written here, followed by the first `sent` bytes of a
  // 100-byte document.
  tavu::testing::RawServer raw{NS_V4};
  std::string doc = PDF + std::string(100 - PDF.size(), ' ');
  auto answer = [&](const std::string& path, const std::string& lengths, std::size_t sent) {
    raw.answer(path, "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n" + lengths +
                         "Connection: close\r\n\r\n" + doc.substr(0, sent));
  };
  // Repeated equal lengths are accepted. Conflicting lengths, or one far beyond the body, are
  // refused before the body is read.
  answer("/same", "Content-Length: 100\r\nContent-Length: 100\r\n", 100);
  answer("/differ", "Content-Length: 100\r\nContent-Length: 60\r\n", 100);
  answer("/huge", "Content-Length: 9999999999999999999\r\n", 100);
  // Declares 100 bytes but sends 60 and closes, which fails while the body is being read.
  answer("/short", "Content-Length: 100\r\n", 60);
  EXPECT_EQ(fetch(raw.base() + "/same"), "bytes:100");
  for (std::string path : {"/differ", "/huge"}) {
    EXPECT_EQ(fetch(raw.base() + path),
              "bağlanılamadı: error sending request for url (" + raw.base() + path + ")");
  }
  EXPECT_EQ(fetch(raw.base() + "/short"), "indirilemedi: error decoding response body");
}

TEST_F(DocFetchNet, TotalTimeoutCoversHeadAndBody) {
  testing::Overrides o;
  // A 500 ms total budget; /stall-head never sends its head within it.
  o.timeout = std::chrono::milliseconds(500);
  testing::set_overrides(o);
  EXPECT_EQ(fetch(base + "/stall-head"),
            "bağlanılamadı: error sending request for url (" + base + "/stall-head)");
  // Frees the stalled /stall-head handler.
  release();
  // The head must be in before the budget runs out, which a busy machine can
  // delay: the budget doubles until it makes it.
  std::string body;
  // Example: 500 ms, then 1000, then 2000, and so on. It stops at the first result that is not a
  // connection error, or once the budget passes two minutes. Every attempt is followed by
  // release() so its stalled handler ends.
  for (;; *o.timeout *= 2) {
    testing::set_overrides(o);
    body = fetch(base + "/stall-body");
    release();
    if (!body.starts_with("bağlanılamadı") || *o.timeout > std::chrono::minutes(2)) break;
  }
  EXPECT_EQ(body, "indirilemedi: error decoding response body");
}

TEST_F(DocFetchNet, ProxyInUseStillJudgesDirectHostsAndIpHosts) {
  tavu::testing::TestServer proxy{NS_V4};
  std::vector<std::string> targets;
  proxy.http().Get(".*", [&](const httplib::Request& rq, httplib::Response& rs) {
    {
      std::lock_guard lk(mu);
      targets.push_back(rq.target);
    }
    if (rq.target.find("/bounce") != std::string::npos) {
      rs.status = 302;
      rs.set_header("Location", "http://10.0.0.1/doc.pdf");
      return;
    }
    rs.set_content(PDF, "application/pdf");
  });
  proxy.start();
  std::string proxy_url = proxy.base();
  setenv("http_proxy", proxy_url.c_str(), 1);
  setenv("no_proxy", "excluded.test,localhost", 1);
  // The name is known to no resolver here: only the proxy makes this work.
  EXPECT_EQ(fetch("http://docs.test/doc.pdf"), PDF_BYTES);
  // Excepted from the proxy: the connection goes out directly, and the safe
  // resolver still judges the name's addresses.
  std::string port = std::to_string(srv.port());
  EXPECT_EQ(fetch("http://localhost:" + port + "/doc.pdf"),
            "bağlanılamadı: error sending request for url (http://localhost:" + port + "/doc.pdf)");
  testing::Overrides o;
  o.lookup = [](const std::string& host) -> Result<http::Addresses> {
    // Like mixed.test above: the loopback answer is passed over and NS_V4 serves the request
    // directly.
    if (host == "excluded.test") return http::Addresses{A("127.0.0.1"), A(NS_V4)};
    return fail("Name or service not known");
  };
  testing::set_overrides(o);
  EXPECT_EQ(fetch("http://excluded.test:" + port + "/doc.pdf"), PDF_BYTES);
  // Through the proxy the name is never looked up here.
  EXPECT_EQ(fetch("http://docs.test/doc.pdf"), PDF_BYTES);
  // An IP literal on loopback is refused before any proxy is used; the target list below holds no
  // such request.
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(srv.port()) + "/doc.pdf"),
            "yerel ağ adreslerine erişilemez");
  EXPECT_EQ(fetch("http://docs.test/bounce"),
            "bağlanılamadı: error following redirect for url (http://docs.test/bounce)");
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  proxy.stop();
  std::lock_guard lk(mu);
  EXPECT_EQ(targets,
            (std::vector<std::string>{"http://docs.test/doc.pdf", "http://docs.test/doc.pdf",
                                      "http://docs.test/bounce"}));
  expect_canaries_untouched();
}

// An https server for 198.18.0.1 whose certificate comes from a test authority.
class DocFetchTls : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http().Get("/doc.pdf", [](const httplib::Request&, httplib::Response& rs) {
      rs.set_content(PDF, "application/pdf");
    });
    server.start();
    port = server.port();
  }
  void TearDown() override { testing::clear_overrides(); }
  // The certificate names both the address and tls.test, so it matches a fetch by either.
  TestPki pki{"IP:198.18.0.1,DNS:tls.test"};
  tavu::testing::TestServer server{NS_V4, pki.cert(), pki.key()};
  int port = 0;
};

TEST_F(DocFetchTls, TrustedOnlyThroughTheTestAuthority) {
  runtime::Runtime& rt = tavu::testing::shared_runtime();
  std::string url = "https://198.18.0.1:" + std::to_string(port) + "/doc.pdf";
  // Without the test authority the certificate is not trusted, and the fetch fails at the
  // connection stage.
  auto untrusted = run_task(rt, doc_fetch(rt, url));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "bağlanılamadı: error sending request for url (" + url + ")");

  testing::Overrides o;
  o.ca_file = pki.ca();
  // Every name resolves to loopback plus the server's address; the fetch by name still succeeds.
  o.lookup = [](const std::string&) -> Result<http::Addresses> {
    return http::Addresses{http::IpAddress::parse("127.0.0.1").value(),
                           http::IpAddress::parse("198.18.0.1").value()};
  };
  testing::set_overrides(o);
  auto trusted = run_task(rt, doc_fetch(rt, url));
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted.value(), PDF);
  // By name, too: the certificate names tls.test, the resolver answers the address.
  auto named = run_task(rt, doc_fetch(rt, "https://tls.test:" + std::to_string(port) + "/doc.pdf"));
  ASSERT_TRUE(named.ok()) << named.error();
}

}  // namespace
}  // namespace tavu::docfetch

// The servers' NS_V4 and NS_V6 addresses are used inside the private network, so the tests do not
// run when it cannot be entered.
int main(int argc, char** argv) {
  if (!tavu::testing::enter_private_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
