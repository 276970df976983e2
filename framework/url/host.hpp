// Host parsing: IPv4 and IPv6 addresses, opaque hosts and domains (with the
// international ones taken to ASCII). Internal to the URL parser.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/url/url.hpp"

namespace tavu::url::detail {

inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidPort = "invalid port number";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kInvalidIdn = "invalid international domain name";

// Parses `input` as the host of a URL (special schemes get domains and IPv4,
// the others opaque hosts) and appends the serialised host to `out`. Returns
// nullptr on success, else the failure's description.
const char* parse_host(std::string_view input, bool special, std::string& out, HostKind& kind);

// IPv6 text without brackets -> pieces. False on failure.
bool parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& pieces);

// Serialised (dotted-decimal) IPv4 text -> number. False when it is not one.
bool parse_dotted_ipv4(std::string_view input, std::uint32_t& out);

// Domain to ASCII of a domain that needs the UTS #46 machinery (non-ASCII, or
// with labels in the "xn--" form). Appends to `out`; false on failure.
bool idna_to_ascii(std::string_view domain, std::string& out);

}  // namespace tavu::url::detail
