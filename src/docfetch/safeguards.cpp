/*
 * Decides which IP addresses and URLs doc_fetch may reach, using two compile-time tables of
 * blocked prefixes that are parsed on first use. IPv6 forms that carry an IPv4 address are judged
 * by the IPv4 table, so a private IPv4 address is refused in its mapped, translated or 6to4 form
 * too. check_fetch_url judges literal hosts up front, SafeResolver filters each name lookup's
 * results, and the redirect policy applies the URL check and a chain limit to every hop.
 */
#include "src/docfetch/safeguards.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavu::docfetch {

namespace {

// One row of the blocked-address table. The IPv6 rows that carry an IPv4
// address do not decide by themselves: the address they carry is judged by
// the IPv4 rows instead.
struct BlockedRange {
  std::string_view prefix;
  // Prefix length in bits.
  std::uint8_t length;
  std::int8_t embedded_v4_at;  // byte offset of the carried IPv4 address; -1: blocked outright
  std::string_view reason;     // IANA special-purpose registry entry or the RFC
};

constexpr BlockedRange BLOCKED_V4[] = {
    {"0.0.0.0", 8, -1, "\"this network\" (RFC 791)"},
    {"10.0.0.0", 8, -1, "private use (RFC 1918)"},
    {"100.64.0.0", 10, -1, "shared address space, carrier-grade NAT (RFC 6598)"},
    {"127.0.0.0", 8, -1, "loopback (RFC 1122)"},
    {"169.254.0.0", 16, -1, "link local, cloud metadata services (RFC 3927)"},
    {"172.16.0.0", 12, -1, "private use (RFC 1918)"},
    {"192.0.0.0", 24, -1, "IETF protocol assignments (RFC 6890)"},
    {"192.0.2.0", 24, -1, "documentation, TEST-NET-1 (RFC 5737)"},
    {"192.168.0.0", 16, -1, "private use (RFC 1918)"},
    {"198.51.100.0", 24, -1, "documentation, TEST-NET-2 (RFC 5737)"},
    {"203.0.113.0", 24, -1, "documentation, TEST-NET-3 (RFC 5737)"},
    {"224.0.0.0", 3, -1, "multicast (RFC 5771), reserved (RFC 1112), limited broadcast (RFC 919)"},
};

// In this order; the first row that matches decides.
constexpr BlockedRange BLOCKED_V6[] = {
    {"::ffff:0:0", 96, 12, "IPv4-mapped (RFC 4291)"},
    {"64:ff9b::", 96, 12, "IPv4/IPv6 translation (RFC 6052)"},
    {"2002::", 16, 2, "6to4 (RFC 3056)"},
    {"fc00::", 7, -1, "unique local (RFC 4193)"},
    {"::", 96, -1, "unspecified, loopback, IPv4-compatible (RFC 4291)"},
    {"fe80::", 9, -1, "link local (RFC 4291) and the old site local fec0::/10 (RFC 3879)"},
    {"ff00::", 8, -1, "multicast (RFC 4291)"},
    {"2001:db8::", 32, -1, "documentation (RFC 3849)"},
    {"100::", 64, -1, "discard only (RFC 6666)"},
};

// A table row with its prefix parsed; reason is not carried over because nothing here reads it.
struct ParsedRange {
  http::IpAddress prefix;
  std::size_t length;
  int embedded_v4_at;
};

template <std::size_t N>
std::vector<ParsedRange> parse_table(const BlockedRange (&rows)[N]) {
  std::vector<ParsedRange> out;
  for (const auto& r : rows) {
    auto ip = http::IpAddress::parse(r.prefix);
    // A prefix that fails to parse ends the process on first use instead of leaving a silent gap
    // in the table.
    if (!ip) std::abort();  // a typo in the table above
    out.push_back({*ip, r.length, r.embedded_v4_at});
  }
  return out;
}

const std::vector<ParsedRange>& blocked_v4() {
  // A function-local static is initialised once, even when first calls race, so each table is
  // parsed a single time.
  static const auto table = parse_table(BLOCKED_V4);
  return table;
}

const std::vector<ParsedRange>& blocked_v6() {
  static const auto table = parse_table(BLOCKED_V6);
  return table;
}

bool forbidden_v4(const http::IpAddress& ip) {
  for (const auto& r : blocked_v4()) {
    if (http::ip_matches_prefix(ip, r.prefix, r.length)) return true;
  }
  return false;
}

}  // namespace

bool is_forbidden_address(const http::IpAddress& ip) {
  if (ip.is_v4()) return forbidden_v4(ip);
  for (const auto& r : blocked_v6()) {
    if (!http::ip_matches_prefix(ip, r.prefix, r.length)) continue;
    if (r.embedded_v4_at < 0) return true;
    const auto& b = ip.v6_bytes();
    const auto at = static_cast<std::size_t>(r.embedded_v4_at);
    return forbidden_v4(http::IpAddress::v4(b[at], b[at + 1], b[at + 2], b[at + 3]));
  }
  return false;
}

// Brackets are stripped from both ends so that an IPv6 literal such as [::1] parses as an address;
// ::1 falls under ::/96 and is refused.
Result<void> check_fetch_url(const url::Url& address) {
  if (address.scheme() != "http" && address.scheme() != "https")
    return fail(std::string(MSG_ONLY_HTTP));
  std::string_view host = address.hostname();
  if (host.empty()) return fail(std::string(MSG_INVALID_ADDRESS));
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  auto ip = http::IpAddress::parse(host);
  if (!ip) return {};  // a name: judged by what it resolves to
  if (is_forbidden_address(*ip)) return fail(std::string(MSG_LOCAL_NETWORK));
  return {};
}

runtime::Task<Result<http::Addresses>> SafeResolver::resolve(std::string host) {
  // The awaiter is a named local: the lambda it holds lives in the frame
  // until the function ends.
  auto pending = rt_.blocking([lookup = lookup_, host = std::move(host)] { return lookup(host); });
  auto looked = co_await pending;
  if (!looked) co_return std::move(looked).take_error();  // the blocking task failed
  Result<http::Addresses> answer = std::move(looked).value();
  if (!answer) co_return std::move(answer).take_error();  // the system's own error
  http::Addresses all = std::move(answer).value();
  // An empty answer gets its own message, kept apart from an answer whose addresses were all
  // forbidden.
  if (all.empty()) co_return fail(std::string(MSG_NOT_RESOLVED));
  http::Addresses kept;
  for (auto& a : all) {
    if (!is_forbidden_address(a)) kept.push_back(a);
  }
  if (kept.empty()) co_return fail(std::string(MSG_LOCAL_NETWORK));
  co_return kept;
}

// True when the matcher would route the target or either probe address through a proxy; candidates
// that fail to parse are skipped.
bool system_proxy_in_use(const url::Url& target, const http::ProxyMatcher& matcher) {
  std::array<std::string, 3> candidates = {target.href(), std::string(PROXY_PROBE_ADDRESSES[0]),
                                           std::string(PROXY_PROBE_ADDRESSES[1])};
  for (const auto& c : candidates) {
    auto parsed = url::Url::parse(c);
    if (!parsed) continue;
    if (matcher.proxy_for(*parsed)) return true;
  }
  return false;
}

bool system_proxy_in_use(const url::Url& target) {
  return system_proxy_in_use(target, http::ProxyMatcher::from_environment());
}

// attempt.previous holds the hops already taken; once its size reaches REDIRECT_CHAIN_LIMIT, the
// next redirect is refused. Each new location gets the same scheme and literal-address check as
// the first address, and any name in it is filtered by the client's resolver when connecting.
http::RedirectAction docfetch_redirect_policy(const http::RedirectAttempt& attempt) {
  if (attempt.previous.size() >= REDIRECT_CHAIN_LIMIT) {
    return http::RedirectAction::refuse(std::string(MSG_TOO_MANY_REDIRECTS));
  }
  auto checked = check_fetch_url(attempt.next);
  if (!checked) return http::RedirectAction::refuse(checked.error());
  return http::RedirectAction::follow();
}

}  // namespace tavu::docfetch
