#include "src/docfetch/safeguards.hpp"

namespace tavu::docfetch {

namespace {

bool forbidden_v4(std::uint32_t v) {
  const unsigned a = v >> 24, b = (v >> 16) & 0xff, c = (v >> 8) & 0xff;
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 ||
         (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 0 && c == 0) || (a == 192 && b == 0 && c == 2) ||
         (a == 192 && b == 168) || (a == 198 && b == 51 && c == 100) ||
         (a == 203 && b == 0 && c == 113) || a >= 224;
}

}  // namespace

bool is_forbidden_address(const http::IpAddress& ip) {
  if (ip.is_v4()) return forbidden_v4(ip.v4_value());
  const auto g = ip.v6_groups();
  const std::uint32_t last32 = (std::uint32_t{g[6]} << 16) | g[7];
  const bool first80_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  // Forms that carry an IPv4 address are judged by that address alone.
  if (first80_zero && g[5] == 0xffff) return forbidden_v4(last32);
  if (g[0] == 0x0064 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) {
    return forbidden_v4(last32);
  }
  if (g[0] == 0x2002) return forbidden_v4((std::uint32_t{g[1]} << 16) | g[2]);
  if ((g[0] & 0xfe00) == 0xfc00) return true;             // fc00::/7
  if (first80_zero && g[5] == 0) return true;             // ::/96
  if ((g[0] & 0xff80) == 0xfe80) return true;             // fe80::/9
  if (g[0] >= 0xff00) return true;                        // ff00::/8
  if (g[0] == 0x2001 && g[1] == 0x0db8) return true;      // 2001:db8::/32
  if (g[0] == 0x0100 && g[1] == 0 && g[2] == 0 && g[3] == 0) return true;  // 100::/64
  return false;
}

Result<void> check_fetch_url(const url::Url& address) {
  if (address.scheme() != "http" && address.scheme() != "https") return fail(std::string(MSG_ONLY_HTTP));
  std::string_view host = address.hostname();
  if (host.empty()) return fail(std::string(MSG_INVALID_ADDRESS));
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  auto ip = http::IpAddress::parse(host);
  if (!ip) return {};  // a name: judged by what it resolves to
  if (is_forbidden_address(*ip)) return fail(std::string(MSG_LOCAL_NETWORK));
  return {};
}

Task<Result<http::Addresses>> SafeResolver::resolve(std::string host) {
  // The awaiter is a named local: the lambda it holds lives in the frame
  // until the function ends.
  auto pending = rt_.blocking([lookup = lookup_, host = std::move(host)] { return lookup(host); });
  auto looked = co_await pending;
  if (!looked) co_return std::move(looked).take_error();  // the blocking task failed
  Result<http::Addresses> answer = std::move(looked).value();
  if (!answer) co_return std::move(answer).take_error();  // the system's own error
  http::Addresses all = std::move(answer).value();
  if (all.empty()) co_return fail(std::string(MSG_NOT_RESOLVED));
  http::Addresses kept;
  for (auto& a : all) {
    if (!is_forbidden_address(a)) kept.push_back(a);
  }
  if (kept.empty()) co_return fail(std::string(MSG_LOCAL_NETWORK));
  co_return kept;
}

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

http::RedirectAction docfetch_redirect_policy(const http::RedirectAttempt& attempt) {
  if (attempt.previous.size() >= REDIRECT_CHAIN_LIMIT) {
    return http::RedirectAction::refuse(std::string(MSG_TOO_MANY_REDIRECTS));
  }
  auto checked = check_fetch_url(attempt.next);
  if (!checked) return http::RedirectAction::refuse(checked.error());
  return http::RedirectAction::follow();
}

}  // namespace tavu::docfetch
