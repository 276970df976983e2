#include "framework/http/proxy.hpp"

#include <cstdlib>

#include "framework/http/address.hpp"
#include "framework/text/ascii.hpp"

namespace tavu::http {

namespace {

std::string env(const char* lower_name, const char* upper_name) {
  // An empty value counts as unset, so an empty lower-case variable lets the upper-case one
  // through.
  if (const char* v = std::getenv(lower_name); v && *v) return v;
  if (const char* v = std::getenv(upper_name); v && *v) return v;
  return {};
}

// A proxy value with its scheme and port spelled out, so that the client and
// curl read it the same way. Local-lookup SOCKS forms become their
// proxy-lookup forms: the client itself never resolves a name behind a proxy.
std::optional<std::string> normalise_proxy(std::string_view raw) {
  raw = text::trim(raw);
  if (raw.empty()) return std::nullopt;
  std::string value(raw);
  // A bare "proxy:3128" is read as an http proxy.
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto parsed = url::Url::parse(value);
  if (!parsed) return std::nullopt;
  std::string scheme(parsed->scheme());
  std::uint16_t default_port = 1080;
  if (scheme == "http") {
    default_port = 80;
  } else if (scheme == "https") {
    default_port = 443;
  } else if (scheme == "socks5") {
    scheme = "socks5h";
  } else if (scheme == "socks4") {
    scheme = "socks4a";
  } else if (scheme != "socks5h" && scheme != "socks4a") {
    return std::nullopt;
  }
  std::string host(parsed->hostname());
  if (host.empty()) return std::nullopt;
  std::uint16_t port = parsed->port_number().value_or(default_port);
  std::string userinfo;
  if (!parsed->username().empty()) {
    userinfo = std::string(parsed->username());
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on ":" + std::string.
    if (!parsed->password().empty()) {
      userinfo += ':';
      userinfo += parsed->password();
    }
    userinfo += "@";
  }
  return scheme + "://" + userinfo + host + ":" + std::to_string(port);
}

// Address and prefix length of "a.b.c.d/n" or "v6/n"; no prefix = whole address.
bool in_block(const IpAddress& ip, std::string_view entry) {
  std::string_view addr = entry;
  int prefix = -1;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    addr = entry.substr(0, slash);
    prefix = 0;
    auto digits = entry.substr(slash + 1);
    // A prefix of more than three digits, or none after the slash, makes the entry match nothing.
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + (c - '0');
    }
  }
  if (!addr.empty() && addr.front() == '[' && addr.back() == ']')
    addr = addr.substr(1, addr.size() - 2);
  auto net = IpAddress::parse(addr);
  if (!net) return false;
  const std::size_t bits = ip.is_v4() ? 32 : 128;
  return ip_matches_prefix(ip, *net, prefix < 0 ? bits : static_cast<std::size_t>(prefix));
}

}  // namespace

ProxyMatcher ProxyMatcher::from_environment() {
  return from_values(env("http_proxy", "HTTP_PROXY"), env("https_proxy", "HTTPS_PROXY"),
                     env("all_proxy", "ALL_PROXY"), env("no_proxy", "NO_PROXY"));
}

ProxyMatcher ProxyMatcher::from_values(std::string_view http_proxy, std::string_view https_proxy,
                                       std::string_view all_proxy, std::string_view no_proxy) {
  ProxyMatcher m;
  m.http_ = normalise_proxy(http_proxy);
  m.https_ = normalise_proxy(https_proxy);
  m.all_ = normalise_proxy(all_proxy);
  std::string_view rest = no_proxy;
  // Entries are split on commas and trimmed; blank entries are skipped, and a "*" anywhere
  // excludes every host.
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto item = text::trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) continue;
    if (item == "*") {
      m.no_proxy_all_ = true;
      continue;
    }
    m.no_proxy_.push_back(text::ascii_lowered(std::string(item)));
  }
  return m;
}

bool ProxyMatcher::excluded(const url::Url& target) const {
  if (no_proxy_all_) return true;
  std::string host = text::ascii_lowered(std::string(target.hostname()));
  // The brackets are stripped so that an IPv6 literal parses as an address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  auto ip = IpAddress::parse(host);
  for (const auto& entry : no_proxy_) {
    // An IP target is matched only against address blocks, never by name.
    if (ip) {
      if (in_block(*ip, entry)) return true;
      continue;
    }
    std::string_view e = entry;
    // "*.example.com", ".example.com" and "example.com" act alike: each matches example.com and
    // a.example.com, but the dot check below rejects badexample.com.
    if (e.starts_with("*.")) e.remove_prefix(2);
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (e.empty()) continue;
    if (host == e) return true;
    if (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> ProxyMatcher::proxy_for(const url::Url& target) const {
  const std::optional<std::string>* chosen = nullptr;
  if (target.scheme() == "http") {
    // The scheme's own proxy wins, and all_proxy is used only when it is unset; schemes other than
    // http and https never go through a proxy.
    chosen = http_ ? &http_ : &all_;
  } else if (target.scheme() == "https") {
    chosen = https_ ? &https_ : &all_;
  } else {
    return std::nullopt;
  }
  if (!*chosen) return std::nullopt;
  // Exclusion is checked only once a proxy has been found.
  if (excluded(target)) return std::nullopt;
  return **chosen;
}

}  // namespace tavu::http
