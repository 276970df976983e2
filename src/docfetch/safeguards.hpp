// What keeps a document fetch away from this machine, the local network and
// reserved ranges: the address check, the forbidden ranges, a resolver that
// drops forbidden answers, the proxy probe and the redirect policy.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"
#include "framework/http/client.hpp"
#include "framework/url/url.hpp"

namespace tavu::docfetch {

inline constexpr std::string_view MSG_ONLY_HTTP = "yalnız http/https";
inline constexpr std::string_view MSG_INVALID_ADDRESS = "geçersiz adres";
inline constexpr std::string_view MSG_LOCAL_NETWORK = "yerel ağ adreslerine erişilemez";
inline constexpr std::string_view MSG_NOT_RESOLVED = "adres çözülemedi";
inline constexpr std::string_view MSG_TOO_MANY_REDIRECTS = "çok fazla yönlendirme";

inline constexpr std::size_t REDIRECT_CHAIN_LIMIT = 10;
// Roots of a documentation-only domain that no proxy exception would list.
inline constexpr std::array<std::string_view, 2> PROXY_PROBE_ADDRESSES = {"http://example.com/",
                                                                          "https://example.com/"};

// Scheme http/https, a host, and no forbidden IP host.
Result<void> check_fetch_url(const url::Url& address);

bool is_forbidden_address(const http::IpAddress& ip);

// The system lookup that SafeResolver runs on the blocking pool.
using Lookup = std::function<Result<http::Addresses>(const std::string& host)>;

class SafeResolver final : public http::Resolver {
 public:
  explicit SafeResolver(runtime::Runtime& rt, Lookup lookup = http::system_lookup)
      : rt_(rt), lookup_(std::move(lookup)) {}
  runtime::Task<Result<http::Addresses>> resolve(std::string host) override;

 private:
  runtime::Runtime& rt_;
  Lookup lookup_;
};

// True when the target, or either probe address, would go through a proxy.
bool system_proxy_in_use(const url::Url& target, const http::ProxyMatcher& matcher);
bool system_proxy_in_use(const url::Url& target);

http::RedirectAction docfetch_redirect_policy(const http::RedirectAttempt& attempt);

}  // namespace tavu::docfetch
