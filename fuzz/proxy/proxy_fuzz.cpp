// libFuzzer target for the proxy variables and their matching. The input is
// up to five lines: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and a target
// address.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/http/proxy.hpp"

using tavu::http::ProxyMatcher;
using tavu::url::Url;

namespace {

[[noreturn]] void die(const char*) { __builtin_trap(); }

// What the matcher answers is a proxy address that curl and the client read alike.
void check_proxy(const std::string& p) {
  auto u = Url::parse(p);
  if (!u) die("proxy does not parse");
  auto scheme = u->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "socks5h" && scheme != "socks4a") {
    die("proxy scheme");
  }
  // The port is written out, though the parser drops a default one again.
  if (u->hostname().empty() || !u->port_or_default()) die("proxy without host or port");
  if (!p.ends_with(":" + std::to_string(*u->port_or_default()))) die("proxy port not written out");
  // Read again, it is the same proxy.
  auto again =
      ProxyMatcher::from_values(p, "", "", "").proxy_for(Url::parse("http://x.test/").value());
  if (again != p) die("proxy value is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> f;
  while (f.size() < 4) {
    auto nl = in.find('\n');
    f.push_back(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  }
  auto m = ProxyMatcher::from_values(f[0], f[1], f[2], f[3]);
  auto target = Url::parse(in);
  if (!target) return 0;
  auto p = m.proxy_for(*target);
  if (p) {
    check_proxy(*p);
    if (!m.any()) die("a proxy from a matcher without one");
  }
  if (target->scheme() != "http" && target->scheme() != "https") {
    if (p) die("a proxy for another scheme");
    return 0;
  }
  // Listing the target's own host, or "*", keeps it away from every proxy.
  std::string host(target->hostname());
  // (An entry that is empty once "*." and leading dots are gone names nothing.)
  std::string_view named = host;
  if (named.starts_with("*.")) named.remove_prefix(2);
  if (named.find_first_not_of('.') != std::string_view::npos &&
      host.find(',') == std::string::npos) {
    std::string no = std::string(f[3]) + "," + host;
    if (ProxyMatcher::from_values(f[0], f[1], f[2], no).proxy_for(*target))
      die("listed host proxied");
  }
  if (ProxyMatcher::from_values(f[0], f[1], f[2], "*").proxy_for(*target)) die("* proxied");
  return 0;
}
