#include "framework/url/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using tavu::url::HostKind;
using tavu::url::Url;

namespace {

std::string href_of(std::string_view input, std::string_view base = {}) {
  auto r = base.empty() ? Url::parse(input) : Url::parse(input, base);
  return r ? r->href() : "FAIL: " + r.error();
}

struct Case {
  const char* input;
  const char* expected;  // href, or "FAIL: <description>"
};

void check_table(const std::vector<Case>& cases, std::string_view base = {}) {
  for (const auto& c : cases) EXPECT_EQ(href_of(c.input, base), c.expected) << "input: " << c.input;
}

}  // namespace

// Every IPv4 form that the parser accepts comes out dotted-decimal, because
// the address check judges this text.
TEST(UrlHost, Ipv4FormsSerialiseDottedDecimal) {
  check_table({
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://0X7F.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f000001/", "http://127.0.0.1/"},
      {"http://017700000001/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://127.0.1/", "http://127.0.0.1/"},
      {"http://10.0x10.010.1./", "http://10.16.8.1/"},
      {"http://0/", "http://0.0.0.0/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.0x.0/", "http://1.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0x7f%2e1/", "http://127.0.0.1/"},
      {"http://%31%32%37.1/", "http://127.0.0.1/"},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/",
       "http://127.0.0.1/"},  // full-width digits
      {"http://127\xE3\x80\x82"
       "0\xE3\x80\x82"
       "0\xE3\x80\x82"
       "1/",
       "http://127.0.0.1/"},  // ideographic stops
      {"http://00000000000000000001.1/", "http://1.0.0.1/"},
      {"http://4294967296/", "FAIL: invalid IPv4 address"},
      {"http://0x100000000/", "FAIL: invalid IPv4 address"},
      {"http://256.0.0.1/", "FAIL: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "FAIL: invalid IPv4 address"},
      {"http://1.2.0x1000000/", "FAIL: invalid IPv4 address"},
      {"http://09.1.1.1/", "FAIL: invalid IPv4 address"},
      {"http://1..2/", "FAIL: invalid IPv4 address"},
      {"http://foo.0x10/", "FAIL: invalid IPv4 address"},
      {"http://foo.1/", "FAIL: invalid IPv4 address"},
      {"http://foo.0x/", "FAIL: invalid IPv4 address"},
      // Not ending in a number: a domain.
      {"http://1.2.3.4.com/", "http://1.2.3.4.com/"},
      {"http://foo.0xg/", "http://foo.0xg/"},
      {"http://foo.09a/", "http://foo.09a/"},
  });
  auto u = Url::parse("http://0x7f.1:8080/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host_kind(), HostKind::ipv4);
  EXPECT_EQ(u->ipv4(), 0x7f000001u);
  EXPECT_FALSE(u->ipv6());
}

TEST(UrlHost, Ipv6CompressedAndMapped) {
  check_table({
      {"http://[::1]/", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:0:2:0:0:3]/", "http://[1::2:0:0:3]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
      {"http://[FFFF::]/", "http://[ffff::]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]/", "http://[::d01:4403]/"},
      {"http://[2001:db8::1]:80/", "http://[2001:db8::1]/"},
      {"foo://[::1]:8/", "foo://[::1]:8/"},
      {"http://[::1/", "FAIL: invalid IPv6 address"},
      {"http://[:1]/", "FAIL: invalid IPv6 address"},
      {"http://[1::2::3]/", "FAIL: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "FAIL: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]/", "FAIL: invalid IPv6 address"},
      {"http://[12345::]/", "FAIL: invalid IPv6 address"},
      {"http://[g::]/", "FAIL: invalid IPv6 address"},
      {"http://[::1%25eth0]/", "FAIL: invalid IPv6 address"},
      {"http://[::ffff:1.2.3]/", "FAIL: invalid IPv6 address"},
      {"http://[::ffff:256.1.1.1]/", "FAIL: invalid IPv6 address"},
      {"http://[::127.0.0.01]/", "FAIL: invalid IPv6 address"},
      {"http://[::ffff:0x7f.1]/", "FAIL: invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "FAIL: invalid IPv6 address"},
      {"http://[1.2.3.4]/", "FAIL: invalid IPv6 address"},
      {"http://[::1]x/", "FAIL: invalid IPv6 address"},
  });
  auto u = Url::parse("https://[::ffff:10.0.0.1]:8443/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host_kind(), HostKind::ipv6);
  EXPECT_EQ(u->hostname(), "[::ffff:a00:1]");
  EXPECT_EQ(u->host(), "[::ffff:a00:1]:8443");
  std::array<std::uint16_t, 8> want{0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001};
  EXPECT_EQ(u->ipv6(), want);
  EXPECT_FALSE(u->ipv4());
}

TEST(UrlHost, DomainsLowerCasedAndTakenToAscii) {
  check_table({
      {"HTTP://WWW.Example.COM/", "http://www.example.com/"},
      {"http://b\xC3\xBC"
       "cher.DE/",
       "http://xn--bcher-kva.de/"},
      {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
      {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß stays
      {"http://\xCE\xA3\xCE\x91\xCE\xA3.gr/", "http://xn--mxa9ab.gr/"},
      {"http://\xEF\xBD\x85\xEF\xBD\x98.com/",
       "http://ex.com/"},  // full-width letters map to ASCII
      {"http://%65xample.com/", "http://example.com/"},
      {"http://a\xC2\xAD"
       "b.com/",
       "http://ab.com/"},                            // soft hyphen is ignored
      {"http://a.b--c.-d-/", "http://a.b--c.-d-/"},  // no hyphen rules for ASCII labels
      {"http://a_b.example/", "http://a_b.example/"},
      {"http://example.com./", "http://example.com./"},
      {"http://a..b/", "http://a..b/"},
      {"http://exa mple.com/", "FAIL: invalid domain character"},
      {"http://a<b.com/", "FAIL: invalid domain character"},
      {"http://a%b.com/", "FAIL: invalid domain character"},
      {"http://a%00b/", "FAIL: invalid domain character"},
      {"http://a%7Fb/", "FAIL: invalid domain character"},
      {"http://a|b/", "FAIL: invalid domain character"},
      {"http://%5B::1%5D/", "FAIL: invalid domain character"},
      {"http://xn--a.com/", "FAIL: invalid international domain name"},
      {"http://xn--/", "FAIL: invalid international domain name"},
      {"http://xn--lsh.la/",
       "FAIL: invalid international domain name"},  // decodes to U+2480: not mapped form
      {"http://%C2%AD/", "FAIL: invalid international domain name"},   // maps to nothing
      {"http://%ff.com/", "FAIL: invalid international domain name"},  // not UTF-8
      {"http://a\xE2\x80\x8C"
       "b.com/",
       "FAIL: invalid international domain name"},                          // ZWNJ out of context
      {"http://\xD9\xA1.com/", "FAIL: invalid international domain name"},  // Bidi: starts with AN
      {"http://a.\xD7\x90\xD7\x91/", "http://a.xn--4dbc/"},
  });
}

// In a Bidi domain an LDH label is exempt from the Bidi rule, one that starts
// with a digit only while no right-to-left label comes before it; every other
// label is judged by the rule. (ي is U+064A, א U+05D0, both right-to-left.)
TEST(UrlHost, BidiRuleExemptsLdhLabelsBeforeTheFirstRightToLeftLabel) {
  check_table({
      {"http://1.\xD9\x8A/", "http://1.xn--mhb/"},
      {"http://1a.\xD9\x8A/", "http://1a.xn--mhb/"},
      {"http://1-2.\xD9\x8A/", "http://1-2.xn--mhb/"},
      {"http://1a.\xD7\x90\xD7\x91/", "http://1a.xn--4dbc/"},
      {"http://1.xn--mhb/", "http://1.xn--mhb/"},
      {"http://a.\xD9\x8A.com/", "http://a.xn--mhb.com/"},  // letters may follow
      {"http://\xD9\x8A.1.com/", "FAIL: invalid international domain name"},
      {"http://\xD7\x90.1.com/", "FAIL: invalid international domain name"},
      {"http://a.\xD9\x8A.007.b/", "FAIL: invalid international domain name"},
      {"http://\xD9\x8A.1a.com/", "FAIL: invalid international domain name"},
      {"http://xn--mhb.1.com/", "FAIL: invalid international domain name"},  // A-label of ي
      {"http://\xD9\x8A.1/", "FAIL: invalid international domain name"},
      // not LDH labels: judged by the rule
      {"http://a-.\xD9\x8A/", "FAIL: invalid international domain name"},
      {"http://1_a.\xD9\x8A/", "FAIL: invalid international domain name"},
  });
}

// Hosts that only become an IP address once taken to ASCII (full-width or
// percent-encoded digits, ideographic full stops) are judged as addresses,
// not as names; international names that happen to hold digit labels stay
// names.
TEST(UrlHost, InternationalHostsThatBecomeAddresses) {
  struct AddressCase {
    const char* input;
    HostKind kind;
    std::uint32_t ipv4;
  };
  const AddressCase cases[] = {
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90"
       "\xE3\x80\x82\xEF\xBC\x91/",
       HostKind::ipv4, 0x7f000001u},  // １２７。０。０。１
      {"http://%31%32%37%2e0.0.1/", HostKind::ipv4, 0x7f000001u},
      {"http://0x7f.0.0.1\xC2\xAD/", HostKind::ipv4, 0x7f000001u},  // soft hyphen ignored
      {"http://1.\xD9\x8A/", HostKind::domain, 0},                  // 1.ي: a name
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->host_kind(), c.kind) << c.input;
    if (c.kind == HostKind::ipv4) {
      EXPECT_EQ(u->ipv4(), c.ipv4) << c.input;
    }
  }
  check_table({
      {"http://\xEF\xBD\x98.1/", "FAIL: invalid IPv4 address"},  // ｘ.1: ends in a number
      {"http://%e2%98%83/", "http://xn--n3h/"},
      {"http://a\xE2\x80\xA0--/", "http://xn--a---kp0a/"},
      {"http://x01234567890123456789012345678901234567890123456789012345678901x.com/",
       "http://x01234567890123456789012345678901234567890123456789012345678901x.com/"},
  });
}

TEST(UrlHost, OpaqueHostsOfOtherSchemes) {
  check_table({
      {"foo://EXAMPLE.com/", "foo://EXAMPLE.com/"},
      {"foo://b\xC3\xBC"
       "cher/",
       "foo://b%C3%BCcher/"},
      {"foo://a%zz/", "foo://a%zz/"},
      {"foo://0x7f.1/", "foo://0x7f.1/"},
      {"foo://", "foo://"},
      {"foo://a b/", "FAIL: invalid domain character"},
      {"foo://a<b/", "FAIL: invalid domain character"},
      {"foo://a^b/", "FAIL: invalid domain character"},
  });
  auto u = Url::parse("foo://h/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host_kind(), HostKind::opaque);
  EXPECT_EQ(Url::parse("foo:///x")->host_kind(), HostKind::empty);
  EXPECT_EQ(Url::parse("foo:/x")->host_kind(), HostKind::none);
}

TEST(UrlParse, FailureDescriptions) {
  struct F {
    const char* input;
    const char* base;
    const char* description;
  };
  const F cases[] = {
      {"/x", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "about:blank", "relative URL with a cannot-be-a-base base"},
      {"?q", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
      {"http://", nullptr, "empty host"},
      {"http://user@/x", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"foo://:80/", nullptr, "empty host"},
      {"http://h:65536/", nullptr, "invalid port number"},
      {"http://h:8a/", nullptr, "invalid port number"},
      {"http://h: 80/", nullptr, "invalid port number"},
      {"http://h:99999999999999999999/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://[::g]/", nullptr, "invalid IPv6 address"},
      {"http://a^b/", nullptr, "invalid domain character"},
      {"http://xn--a/", nullptr, "invalid international domain name"},
      {"file://[::1/", nullptr, "invalid IPv6 address"},
      {"x", "not a url", "relative URL without a base"},  // the base's own failure
  };
  for (const auto& c : cases) {
    auto r = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.description) << c.input;
  }
}

TEST(UrlParse, PortsAndDefaults) {
  check_table({
      {"http://h:80/", "http://h/"},
      {"https://h:443/", "https://h/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"http://h:0080/", "http://h/"},
      {"http://h:443/", "http://h:443/"},
      {"https://h:80/", "https://h:80/"},
      {"foo://h:80/", "foo://h:80/"},
      {"http://h:/", "http://h/"},
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:\n80/", "http://h/"},
  });
  auto a = Url::parse("https://h/");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->port(), "");
  EXPECT_FALSE(a->port_number());
  EXPECT_EQ(a->port_or_default(), 443);
  auto b = Url::parse("http://h:8080/");
  EXPECT_EQ(b->port(), "8080");
  EXPECT_EQ(b->port_number(), 8080);
  EXPECT_EQ(b->port_or_default(), 8080);
  EXPECT_EQ(b->host(), "h:8080");
  EXPECT_FALSE(Url::parse("foo://h/")->port_or_default());
}

TEST(UrlParse, DotSegmentsIncludingEncodedForms) {
  check_table({
      {"http://h/a/b/../c", "http://h/a/c"},
      {"http://h/a/./b/.", "http://h/a/b/"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/a/%2E%2e/b", "http://h/b"},
      {"http://h/a/.%2E/b", "http://h/b"},
      {"http://h/a/%2e./b", "http://h/b"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a\\..\\b", "http://h/b"},
      {"http://h/a/.b/..", "http://h/a/"},
      {"http://h/a/..b/c", "http://h/a/..b/c"},
      {"http://h/a/%2e%2e%2fb", "http://h/a/%2e%2e%2fb"},
      {"http://h/a/...", "http://h/a/..."},
      {"sc:/..", "sc:/"},
      {"sc://h/..", "sc://h/"},
      {"sc:/a/..//b", "sc:/.//b"},
      {"sc:/..//b", "sc:/.//b"},
      {"foo://h/a\\..\\b", "foo://h/a\\..\\b"},  // backslash is a separator only in special URLs
  });
}

TEST(UrlParse, FileUrlsAndDriveLetters) {
  check_table({
      {"file:///C:/x/../..", "file:///C:/"},
      {"file:///C|/x", "file:///C:/x"},
      {"file:C|/x", "file:///C:/x"},
      {"file://localhost/x", "file:///x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://host/share/x", "file://host/share/x"},
      {"file://host/C|/x", "file://host/C:/x"},
      {"file://C|/x", "file:///C:/x"},
      {"file:\\\\h\\x", "file://h/x"},
      {"file:///a:b/..", "file:///"},
      {"file:///C:c/..", "file:///"},
      {"file:/x/..", "file:///"},
      {"file:", "file:///"},
      {"file://0x7f.1/x", "file://127.0.0.1/x"},
  });
  check_table(
      {
          {"x", "file:///C:/dir/x"},
          {"/x", "file:///C:/x"},
          {"../../../x", "file:///C:/x"},
          {"//h/x", "file://h/x"},
          {"/D:/y", "file:///D:/y"},
          {"D:/y", "d:/y"},  // a one-letter scheme, not a drive
          {"?q", "file:///C:/dir/file?q"},
          {"", "file:///C:/dir/file"},
      },
      "file:///C:/dir/file");
}

// The normal and abnormal examples of reference resolution.
TEST(UrlParse, RelativeReferences) {
  check_table(
      {
          {"g", "http://a/b/c/g"},
          {"./g", "http://a/b/c/g"},
          {"g/", "http://a/b/c/g/"},
          {"/g", "http://a/g"},
          {"//g", "http://g/"},
          {"?y", "http://a/b/c/d;p?y"},
          {"g?y", "http://a/b/c/g?y"},
          {"#s", "http://a/b/c/d;p?q#s"},
          {"g#s", "http://a/b/c/g#s"},
          {";x", "http://a/b/c/;x"},
          {"", "http://a/b/c/d;p?q"},
          {".", "http://a/b/c/"},
          {"..", "http://a/b/"},
          {"../g", "http://a/b/g"},
          {"../..", "http://a/"},
          {"../../../../g", "http://a/g"},
          {"/./g", "http://a/g"},
          {"g.", "http://a/b/c/g."},
          {"..g", "http://a/b/c/..g"},
          {"g;x=1/../y", "http://a/b/c/y"},
          {"g#s/../x", "http://a/b/c/g#s/../x"},
          {"http:g", "http://a/b/c/g"},
          {"https:g", "https://g/"},
          {"\\\\h\\x", "http://h/x"},
          {"  \t/g\n ", "http://a/g"},
          {"foo:g", "foo:g"},
      },
      "http://a/b/c/d;p?q");
  check_table({{"#x", "about:blank#x"}}, "about:blank");
  check_table({{"x", "foo://h/x"}, {"..", "foo://h/"}, {"?q", "foo://h/?q"}}, "foo://h/");
}

TEST(UrlParse, PercentEncodeSetsPerComponent) {
  check_table({
      {"http://h/a b\"<>`{}^|'#f", "http://h/a%20b%22%3C%3E%60%7B%7D%5E|'#f"},
      {"foo://h/a^b", "foo://h/a%5Eb"},
      {"http://h/?a b\"<>`{}'", "http://h/?a%20b%22%3C%3E`{}%27"},
      {"foo://h/?a b'", "foo://h/?a%20b'"},
      {"http://h/#a b\"<>`{}'", "http://h/#a%20b%22%3C%3E%60{}'"},
      {"http://u s:p@ss@h/", "http://u%20s:p%40ss@h/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://@:@h/", "http://%40@h/"},
      {"http://h/\xC3\xBC?\xC3\xBC#\xC3\xBC", "http://h/%C3%BC?%C3%BC#%C3%BC"},
      {"http://h/%zz%", "http://h/%zz%"},
      {"a:b c\x01\x7F", "a:b c%01%7F"},
      {"a:b ?q", "a:b?q"},
      {"a:b #f", "a:b#f"},
      {"http://h/\xFF", "http://h/%EF%BF%BD"},  // not UTF-8: read as U+FFFD
  });
}

TEST(UrlParse, WhitespaceAndControls) {
  check_table({
      {" \t\x01http://h/x \x1F", "http://h/x"},
      {"ht\ttp://h\n/x\r", "http://h/x"},
      {"http://h/a b", "http://h/a%20b"},
  });
}

TEST(UrlParse, NullHostPathStartingWithEmptySegment) {
  auto u = Url::parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(u->pathname(), "//not-a-host/");
  EXPECT_EQ(u->host_kind(), HostKind::none);
}

TEST(UrlParts, AccessorsMatchTheUrlApi) {
  auto u = Url::parse("HTTPS://us%20er:p%40ss@Example.COM:8443/a/b.pdf?x=1&y=2#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_EQ(u->host(), "example.com:8443");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->pathname(), "/a/b.pdf");
  EXPECT_EQ(u->search(), "?x=1&y=2");
  EXPECT_EQ(u->hash(), "#frag");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());
  EXPECT_EQ(u->host_kind(), HostKind::domain);

  // An empty query or fragment is kept in the href and reads as "".
  auto e = Url::parse("http://h/p?#");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->href(), "http://h/p?#");
  EXPECT_EQ(e->search(), "");
  EXPECT_EQ(e->hash(), "");

  auto m = Url::parse("mailto:Someone@Example.com?subject=x");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_opaque_path());
  EXPECT_FALSE(m->is_special());
  EXPECT_EQ(m->pathname(), "Someone@Example.com");
  EXPECT_EQ(m->hostname(), "");
  EXPECT_EQ(m->username(), "");

  auto p = Url::parse("http://:pw@h/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->username(), "");
  EXPECT_EQ(p->password(), "pw");
  EXPECT_EQ(p->href(), "http://:pw@h/");
}

TEST(UrlParse, ResolvingAgainstAParsedBase) {
  auto base = Url::parse("https://user:pw@h:8443/dir/page?q#f");
  ASSERT_TRUE(base);
  auto r = Url::parse("../other?x", &*base);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->href(), "https://user:pw@h:8443/other?x");
  EXPECT_EQ(Url::parse("", &*base)->href(), "https://user:pw@h:8443/dir/page?q");
  EXPECT_EQ(Url::parse("//o/", &*base)->href(), "https://o/");
}

// The serialisation parses back to itself.
TEST(UrlParse, SerialisationIsStable) {
  const char* inputs[] = {
      "http://0x7f.1:0080/a/./b/../c?q#f",
      "sc:/..//x",
      "foo://h/a/..",
      "a:b ?q",
      "file:///C|/../x",
      "http://[::ffff:1.2.3.4]/",
      ("http://b\xC3\xBC"
       "cher.de/%2e"),
      "web+x:/.//p",
      "file://h/C:/..",
      "http://u:@h/",
      "javascript:alert(1) #x",
      "http://h/?a#b#c",
  };
  for (const char* in : inputs) {
    auto a = Url::parse(in);
    ASSERT_TRUE(a) << in;
    auto b = Url::parse(a->href());
    ASSERT_TRUE(b) << a->href();
    EXPECT_EQ(b->href(), a->href()) << in;
  }
}

// A large input goes through whole, and the parser still works after it
// (its per-thread buffers are let go then).
TEST(UrlParse, LargeInputThenSmall) {
  std::string big = "https://h/" + std::string(300000, 'a') + "?" + std::string(1000, 'q');
  auto u = Url::parse(big);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), big);
  EXPECT_EQ(u->pathname().size(), 300001u);
  EXPECT_EQ(href_of("http://H/x/../y"), "http://h/y");
}

TEST(UrlParse, DefaultConstructedUrlIsNoBase) {
  Url empty;
  auto r = Url::parse("x", &empty);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "relative URL without a base");
}
