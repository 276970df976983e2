/*
 * Tests how ProxyMatcher picks a proxy URL for a target, and how Client uses it. The matcher can
 * be built from explicit http, https, all and no-proxy values or from the environment. A table of
 * cases covers scheme choice, default ports and the exception list. The last test runs two local
 * servers, one acting as a proxy that records request targets. It checks that the client routes
 * through the matcher's proxy only when the matcher picks one.
 */
#include "framework/http/proxy.hpp"

#include <gtest/gtest.h>

#include "framework/http/client.hpp"
#include "tests/support/tasks.hpp"
#include "tests/support/test_server.hpp"

namespace tavu::http {
namespace {

// Unwraps the parse result with value(), so every target literal in these tests must be a valid
// URL.
url::Url U(const char* s) { return url::Url::parse(s).value(); }

TEST(ProxyMatcher, ChoosesBySchemeAndExceptions) {
  struct Case {
    const char* http;
    const char* https;
    const char* all;
    const char* no;
    const char* target;
    std::optional<std::string> want;
  };
  // Worked rows: a bare "proxy.test:3128" gains an http scheme, and socks5 becomes socks5h with
  // port 1080. An http-only proxy leaves https targets direct. For an https target the https value
  // (":2") wins over http and all. "a.test" excludes a.test but not ba.test, ".a.test" excludes
  // subdomains, and "*" excludes everything. The no-proxy list is trimmed around commas, takes
  // CIDR ranges and bracketed IPv6, and compares names without case.
  const Case cases[] = {
      {"", "", "", "", "http://a.test/", std::nullopt},
      {"proxy.test:3128", "", "", "", "http://a.test/", "http://proxy.test:3128"},
      {"proxy.test:3128", "", "", "", "https://a.test/", std::nullopt},
      {"", "", "socks5://s.test", "", "https://a.test/", "socks5h://s.test:1080"},
      {"http://p.test", "", "", "", "http://a.test/", "http://p.test:80"},
      {"", "https://p.test", "", "", "https://a.test/", "https://p.test:443"},
      {"p.test:1", "p.test:2", "p.test:3", "", "https://a.test/", "http://p.test:2"},
      {"p.test:1", "", "", "a.test", "http://a.test/", std::nullopt},
      {"p.test:1", "", "", ".a.test", "http://x.a.test/", std::nullopt},
      {"p.test:1", "", "", "a.test", "http://ba.test/", "http://p.test:1"},
      {"p.test:1", "", "", "*", "http://a.test/", std::nullopt},
      {"p.test:1", "", "", " x.test , 10.0.0.0/8", "http://10.2.3.4/", std::nullopt},
      {"p.test:1", "", "", "10.0.0.0/8", "http://11.2.3.4/", "http://p.test:1"},
      {"p.test:1", "", "", "::1", "http://[::1]/", std::nullopt},
      {"p.test:1", "", "", "A.TEST", "http://a.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = ProxyMatcher::from_values(c.http, c.https, c.all, c.no);
    // The streamed text names the failing row's inputs and target.
    EXPECT_EQ(m.proxy_for(U(c.target)), c.want)
        << c.http << "|" << c.https << "|" << c.all << "|" << c.no << " -> " << c.target;
  }
}

// When both spellings are set, the lower-case variable wins.
TEST(ProxyMatcher, ReadsEitherCaseLowerFirst) {
  // Clears all eight variables so the host environment cannot change the outcome.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
  unsetenv("ALL_PROXY");
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  EXPECT_FALSE(ProxyMatcher::from_environment().any());
  setenv("HTTP_PROXY", "upper.test:1", 1);
  EXPECT_EQ(ProxyMatcher::from_environment().proxy_for(U("http://a.test/")), "http://upper.test:1");
  // HTTP_PROXY is still set here, so this shows lower case taking precedence.
  setenv("http_proxy", "lower.test:2", 1);
  EXPECT_EQ(ProxyMatcher::from_environment().proxy_for(U("http://a.test/")), "http://lower.test:2");
  // The upper-case NO_PROXY is read as well.
  setenv("NO_PROXY", "a.test", 1);
  EXPECT_EQ(ProxyMatcher::from_environment().proxy_for(U("http://a.test/")), std::nullopt);
  // The environment is process-wide, so these are removed for the tests that follow.
  unsetenv("HTTP_PROXY");
  unsetenv("http_proxy");
  unsetenv("NO_PROXY");
}

// The client sends through the matcher's proxy, and only then; it never
// reads proxy settings on its own.
TEST(ProxyClient, SendsThroughTheMatchersProxyOnly) {
  runtime::Runtime& rt = testing::shared_runtime();
  testing::TestServer proxy;
  std::vector<std::string> targets;
  std::mutex mu;
  // The handler runs on server threads, hence the mutex around targets.
  proxy.http().Get(".*", [&](const httplib::Request& rq, httplib::Response& rs) {
    std::lock_guard lk(mu);
    targets.push_back(rq.target);
    rs.set_content("via proxy", "text/plain");
  });
  proxy.start();
  testing::TestServer direct;
  direct.http().Get("/x", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_content("direct", "text/plain");
  });
  direct.start();

  // Builds a fresh client per matcher and returns either the body or the send error's description,
  // so a routing mistake shows up as a string mismatch. The read limit is 1 << 20 = 1048576 bytes.
  auto get = [&](ProxyMatcher m, std::string u) {
    ClientOptions o;
    o.proxy = std::move(m);
    auto c = Client::build(std::move(o), rt).value();
    return testing::run_task(
        rt, [](std::shared_ptr<Client> c, std::string u) -> runtime::Task<std::string> {
          auto r = co_await c->send(Request::get(u));
          if (!r) co_return r.error().description();
          auto w = co_await r->read_all(1 << 20);
          co_return w->bytes;
        }(c, u));
  };
  auto via = ProxyMatcher::from_values(proxy.base(), "", "", "");
  // A name that no DNS knows: the proxy resolves it, not us.
  EXPECT_EQ(get(via, "http://target.invalid/doc?q=1"), "via proxy");
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(targets.size(), 1u);
    // Through a proxy the request line carries the absolute URL, query included.
    EXPECT_EQ(targets[0], "http://target.invalid/doc?q=1");
  }
  // An excluded target goes direct, even with the variables set for curl.
  setenv("http_proxy", proxy.base().c_str(), 1);
  auto excluded = ProxyMatcher::from_values(proxy.base(), "", "", "127.0.0.1");
  EXPECT_EQ(get(excluded, direct.base() + "/x"), "direct");
  EXPECT_EQ(get(ProxyMatcher(), direct.base() + "/x"), "direct");
  unsetenv("http_proxy");
  std::lock_guard lk(mu);
  // Still one recorded target, so neither direct request passed through the proxy.
  EXPECT_EQ(targets.size(), 1u);
}

}  // namespace
}  // namespace tavu::http
