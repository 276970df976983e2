// The one place that reads the proxy settings. Whoever needs to know whether a
// request would go through a proxy asks a ProxyMatcher, and the HTTP client
// takes its proxy from one as well, so the answer and the traffic agree.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/url/url.hpp"

namespace tavu::http {

class ProxyMatcher {
 public:
  // No proxy for anything.
  ProxyMatcher() = default;

  // From HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY (the lower-case
  // spelling wins over the upper-case one).
  static ProxyMatcher from_environment();

  // From explicit values (empty = unset); used by from_environment and tests.
  static ProxyMatcher from_values(std::string_view http_proxy, std::string_view https_proxy,
                                  std::string_view all_proxy, std::string_view no_proxy);

  // The proxy address ("http://host:port") a request to `target` goes
  // through, or nothing when it goes direct.
  std::optional<std::string> proxy_for(const url::Url& target) const;

  // True when some proxy is configured at all (excluded hosts aside).
  bool any() const { return http_ || https_ || all_; }

 private:
  bool excluded(const url::Url& target) const;

  std::optional<std::string> http_, https_, all_;
  std::vector<std::string> no_proxy_;  // lower-cased entries, without blanks
  bool no_proxy_all_ = false;
};

}  // namespace tavu::http
