/*
 * Tests IpAddress::parse and ip_matches_prefix. Parsing accepts only a dotted-quad IPv4 text
 * without leading zeros or an IPv6 text, and the whole string view must be the address; an
 * accepted address is written back through text(), which gives lower-case hex. Prefix matching
 * compares the leading bits, fails for lengths beyond the family's width, and never matches an
 * address against a prefix of the other family.
 */
#include "framework/http/address.hpp"

#include <gtest/gtest.h>

namespace tavu::http {
namespace {

using namespace std::string_view_literals;

TEST(IpAddressParse, AcceptsTheTwoTextFormsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;  // the address written back, or refused
  };
  // "2002:C612:1::1" shows the round trip: the upper-case hex is accepted and comes back
  // lower-cased.
  const Case cases[] = {
      {"198.18.0.1", "198.18.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"2002:C612:1::1", "2002:c612:1::1"},
      // Leading zeros: octal to some readers, decimal to others.
      {"010.0.0.1", std::nullopt},
      {"10.0.0.01", std::nullopt},
      {"00.0.0.0", std::nullopt},
      {"::ffff:010.0.0.1", std::nullopt},
      // The whole text is the address: a NUL does not end it.
      {"::\0"sv, std::nullopt},
      {"::1\0:2"sv, std::nullopt},
      {"1.2.3.4\0"sv, std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%lo", std::nullopt},
      {"::1 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ip = IpAddress::parse(c.text);
    std::optional<std::string> got;
    if (ip) got = ip->text();
    // The byte count is printed because an embedded NUL does not show in the quoted text.
    EXPECT_EQ(got, c.want) << '"' << c.text << "\" (" << c.text.size() << " bytes)";
  }
}

TEST(IpMatchesPrefix, BitsFamiliesAndLengths) {
  // Every ip and prefix in the table below must parse.
  auto A = [](const char* s) { return IpAddress::parse(s).value(); };
  struct Case {
    const char* ip;
    const char* prefix;
    std::size_t length;
    bool match;
  };
  const Case cases[] = {
      {"100.64.0.0", "100.64.0.0", 10, true},
      {"100.127.255.255", "100.64.0.0", 10, true},
      {"100.128.0.0", "100.64.0.0", 10, false},
      {"100.63.255.255", "100.64.0.0", 10, false},
      {"1.2.3.4", "9.9.9.9", 0, true},
      {"1.2.3.4", "1.2.3.4", 32, true},
      {"1.2.3.5", "1.2.3.4", 32, false},
      {"1.2.3.4", "1.2.3.4", 33, false},
      {"fdff::1", "fc00::", 7, true},
      {"fe00::1", "fc00::", 7, false},
      {"febf::1", "fe80::", 9, true},
      {"ff00::", "fe80::", 9, false},
      {"::1", "::1", 128, true},
      {"::1", "::1", 129, false},
      // Never across families, even where the bytes agree.
      {"0.0.0.0", "::", 0, false},
      {"::", "0.0.0.0", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ip_matches_prefix(A(c.ip), A(c.prefix), c.length), c.match)
        << c.ip << " in " << c.prefix << "/" << c.length;
  }
}

}  // namespace
}  // namespace tavu::http
