#include "src/docfetch/safeguards.hpp"

#include <gtest/gtest.h>

#include "src/docfetch/doc_fetch.hpp"
#include "tests/support/tasks.hpp"

namespace tavu::docfetch {
namespace {

// Parse helpers for test literals; every literal passed here is meant to be a valid address or
// URL.
http::IpAddress A(const char* s) { return http::IpAddress::parse(s).value(); }
url::Url U(const char* s) { return url::Url::parse(s).value(); }

TEST(ForbiddenAddress, Ipv4Ranges) {
  struct Case {
    const char* ip;
    bool forbidden;
  };
  // Both edges of every range, and their neighbours.
  const Case cases[] = {
      {"0.0.0.0", true},          {"0.255.255.255", true},    {"1.0.0.0", false},
      {"9.255.255.255", false},   {"10.0.0.0", true},         {"10.255.255.255", true},
      {"11.0.0.0", false},        {"100.63.255.255", false},  {"100.64.0.0", true},
      {"100.127.255.255", true},  {"100.128.0.1", false},     {"126.255.255.255", false},
      {"127.0.0.1", true},        {"127.255.255.255", true},  {"128.0.0.0", false},
      {"169.253.255.255", false}, {"169.254.0.0", true},      {"169.254.169.254", true},
      {"169.255.0.0", false},     {"172.15.255.255", false},  {"172.16.0.0", true},
      {"172.31.0.1", true},       {"172.32.0.1", false},      {"192.0.0.1", true},
      {"192.0.1.1", false},       {"192.0.2.1", true},        {"192.0.3.1", false},
      {"192.88.99.1", false},     {"192.167.255.255", false}, {"192.168.0.0", true},
      {"192.168.255.255", true},  {"192.169.0.0", false},     {"198.18.0.1", false},
      {"198.19.255.255", false},  {"198.51.99.1", false},     {"198.51.100.1", true},
      {"198.51.101.1", false},    {"203.0.112.1", false},     {"203.0.113.1", true},
      {"203.0.114.1", false},     {"223.255.255.255", false}, {"224.0.0.1", true},
      {"240.0.0.1", true},        {"255.255.255.255", true},  {"8.8.8.8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_forbidden_address(A(c.ip)), c.forbidden) << c.ip;
}

TEST(ForbiddenAddress, Ipv6FormsAndEmbeddedIpv4) {
  struct Case {
    const char* ip;
    bool forbidden;
  };
  const Case cases[] = {
      {"::ffff:8.8.8.8", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.0.1", true},
      {"::ffff:198.18.0.1", false},
      {"64:ff9b::808:808", false},
      {"64:ff9b::a00:1", true},
      {"64:ff9b::7f00:1", true},
      {"64:ff9b:1::a00:1", false},  // not the /96 form
      {"2002:808:808::1", false},
      {"2002:c0a8:101::1", true},
      {"2002:c0a8:101:ffff:ffff:ffff:ffff:ffff", true},
      {"2002:a9fe:a9fe::", true},
      {"fc00::1", true},
      {"fdff:ffff::1", true},
      {"fe00::1", false},
      {"::", true},
      {"::1", true},
      {"::10.0.0.1", true},
      {"::8.8.8.8", true},
      {"::1:0:0:0:1", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"feff::1", true},
      {"ff00::1", true},
      {"ff02::1", true},
      {"2001:db8::1", true},
      {"2001:db9::1", false},
      {"100::1", true},
      {"100::1:0:0:1", true},
      {"100:0:0:1::1", false},
      {"2606:4700::1111", false},
      {"2001:4860:4860::8888", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_forbidden_address(A(c.ip)), c.forbidden) << c.ip;
}

// The scheme is matched case-insensitively. Literal hosts are compared in the form the URL parser
// normalises them to. For example, 2130706433 is 127×16777216+1, and in 0x7f.1 the 127 is the
// first byte and the final 1 fills the remaining 24 bits; both are 127.0.0.1. Names such as
// localhost pass this check.
TEST(CheckFetchUrl, SchemesHostsAndAddressForms) {
  struct Case {
    const char* url;
    std::string want;  // "" = passes
  };
  // The exact messages for a disallowed scheme and a refused address.
  const std::string only = "yalnız http/https", local = "yerel ağ adreslerine erişilemez";
  const Case cases[] = {
      {"http://example.test/a", ""},
      {"HTTPS://Example.Test/", ""},
      {"ftp://example.test/", only},
      {"file:///etc/passwd", only},
      {"data:text/plain,hi", only},
      {"javascript:alert(1)", only},
      {"http://10.1.2.3/", local},
      {"http://127.0.0.1/", local},
      {"http://2130706433/", local},  // the parser's reading of 127.0.0.1
      {"http://0x7f.1/", local},
      {"http://[::1]/", local},
      {"http://[::ffff:192.168.0.1]/", local},
      {"http://[fe80::1]/", local},
      {"http://198.18.0.1/", ""},
      {"http://192.88.99.1/", ""},
      {"http://100.128.0.1/", ""},
      {"http://172.32.0.1/", ""},
      {"http://100.127.255.255/", local},
      {"http://172.31.0.1/", local},
      {"http://223.255.255.255/", ""},
      {"http://224.0.0.1/", local},
      {"http://255.255.255.255/", local},
      {"http://[64:ff9b::808:808]/", ""},
      {"http://[64:ff9b::a00:1]/", local},
      {"http://[2002:c0a8:101::1]/", local},
      {"http://localhost/", ""},  // names are judged by their addresses, not here
  };
  for (const auto& c : cases) {
    auto r = check_fetch_url(U(c.url));
    // An empty want means the URL must pass; on failure the error is printed next to the URL.
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.url << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error(), c.want) << c.url;
    }
  }
  // A non-special address with an empty host.
  auto empty = url::Url::parse("http:/x");
  // The check runs only if the parser yields an empty host for http:/x; in that case the
  // invalid-address message is expected.
  if (empty && empty->hostname().empty()) {
    EXPECT_EQ(check_fetch_url(*empty).error(), "geçersiz adres");
  }
}

// chain holds the addresses visited so far. With 1 to 9 entries a 302 is followed, and the push
// that brings it to 10 makes the policy refuse with the too-many-redirects message.
TEST(RedirectPolicy, ChainLimitAndTargetCheck) {
  std::vector<url::Url> chain;
  auto next = U("http://198.18.0.1/next");
  for (std::size_t n = 1; n <= 9; ++n) {
    chain.push_back(U("http://198.18.0.1/"));
    auto a = docfetch_redirect_policy({302, next, chain});
    EXPECT_EQ(a.kind, http::RedirectAction::Kind::follow) << n;
  }
  chain.push_back(U("http://198.18.0.1/"));
  auto tenth = docfetch_redirect_policy({302, next, chain});
  EXPECT_EQ(tenth.kind, http::RedirectAction::Kind::refuse);
  EXPECT_EQ(tenth.message, "çok fazla yönlendirme");

  std::vector<url::Url> one{U("http://198.18.0.1/")};
  // With a single entry in chain, the target is still checked like check_fetch_url: a 169.254
  // address and an ftp URL are refused with the same messages.
  auto meta = docfetch_redirect_policy({301, U("http://169.254.169.254/latest/"), one});
  EXPECT_EQ(meta.kind, http::RedirectAction::Kind::refuse);
  EXPECT_EQ(meta.message, "yerel ağ adreslerine erişilemez");
  auto ftp = docfetch_redirect_policy({307, U("ftp://198.18.0.1/"), one});
  EXPECT_EQ(ftp.message, "yalnız http/https");
}

// The probe asks whether the matcher would proxy any ordinary traffic, not only this target. An
// exception for docs.test in the fourth value does not hide the http proxy, and an https-only or
// socks proxy counts as well. Only the * exception, which covers every host, makes it answer
// false.
TEST(ProxyProbe, AnyProxyForOrdinaryTrafficCounts) {
  auto target = U("http://docs.test/a.pdf");
  EXPECT_FALSE(system_proxy_in_use(target, http::ProxyMatcher()));
  // The target itself is excepted, the probe addresses are not.
  EXPECT_TRUE(system_proxy_in_use(
      target, http::ProxyMatcher::from_values("p.test:3128", "", "", "docs.test")));
  // Only https is proxied: the https probe still says yes for an http target.
  EXPECT_TRUE(
      system_proxy_in_use(target, http::ProxyMatcher::from_values("", "p.test:3128", "", "")));
  EXPECT_TRUE(
      system_proxy_in_use(target, http::ProxyMatcher::from_values("", "", "socks5://p.test", "")));
  EXPECT_FALSE(
      system_proxy_in_use(target, http::ProxyMatcher::from_values("p.test:1", "", "", "*")));
}

// The injected lookup returns a canned result for any name. Forbidden addresses are dropped and
// the rest keep the lookup's order, with IPv4 and IPv6 interleaved as given. If every address is
// dropped, the local-address message comes back; an empty list gives the unresolved message; a
// lookup error passes through unchanged.
TEST(SafeResolver, FiltersAndOrders) {
  runtime::Runtime rt(2);
  auto run = [&](Result<http::Addresses> answer) {
    SafeResolver r(rt, [answer](const std::string&) { return answer; });
    return tavu::testing::run_task(rt, r.resolve("docs.test"));
  };
  auto mixed = run(http::Addresses{A("10.0.0.1"), A("198.18.0.7"), A("::1"), A("2606:4700::1"),
                                   A("198.18.0.8")});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(mixed.value(), (http::Addresses{A("198.18.0.7"), A("2606:4700::1"), A("198.18.0.8")}));
  auto local = run(http::Addresses{A("127.0.0.1"), A("::1")});
  EXPECT_EQ(local.error(), "yerel ağ adreslerine erişilemez");
  auto none = run(http::Addresses{});
  EXPECT_EQ(none.error(), "adres çözülemedi");
  auto err = run(fail("Name or service not known"));
  EXPECT_EQ(err.error(), "Name or service not known");
}

// With no lookup function given, the system's answer for localhost is expected to be refused as
// local rather than reported as a failure to resolve.
TEST(SafeResolver, LocalhostFromTheSystemIsRefused) {
  runtime::Runtime rt(2);
  SafeResolver r(rt);
  auto got = tavu::testing::run_task(rt, r.resolve("localhost"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "yerel ağ adreslerine erişilemez");
}

}  // namespace
}  // namespace tavu::docfetch
