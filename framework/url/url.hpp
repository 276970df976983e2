// A WHATWG URL: the basic URL parser, serialiser and the parts that the
// address checks and the HTTP client read. The host that comes out of here is
// the host that gets judged and the host that gets connected to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace tavu::url {

enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

class Url {
 public:
  // Parses `input` as an absolute address, or as a reference against `base`.
  // Failures carry the standard's description ("relative URL without a base",
  // "invalid IPv4 address", ...).
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The serialisation (href).
  const std::string& href() const { return href_; }

  // The parts, in the forms of the standard's URL API.
  std::string_view scheme() const;  // "https" (no colon)
  std::string protocol() const;     // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::string host() const;           // hostname plus ":port" when a port is set
  std::string_view hostname() const;  // serialised host; IPv6 in brackets; "" when none
  std::string port() const;           // "" when absent or default
  std::optional<std::uint16_t> port_number() const;      // explicit port only
  std::optional<std::uint16_t> port_or_default() const;  // explicit, else the scheme's default
  std::string_view pathname() const;
  std::string_view search() const;  // "?q" or ""
  std::string_view hash() const;    // "#f" or ""

  HostKind host_kind() const { return host_kind_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }

  // Host as a number, when it is an IP address.
  std::optional<std::uint32_t> ipv4() const;
  std::optional<std::array<std::uint16_t, 8>> ipv6() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  // The serialisation plus offsets of its parts, so that the parts are views
  // into one string.
  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_start_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_start_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t pathname_start_ = 0;
  std::uint32_t search_start_ = 0;  // == hash_start_ when there is no query
  std::uint32_t hash_start_ = 0;    // == href_.size() when there is no fragment
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
  friend class UrlBuilder;
};

}  // namespace tavu::url
