// One IPv4 or IPv6 address, as name lookups answer them and as the client
// connects to them. Kept apart from sockaddr so that code above the framework
// never sees socket headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::http {

class IpAddress {
 public:
  enum class Family : std::uint8_t { v4, v6 };

  static IpAddress v4(std::uint32_t host_order);
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddress v6(const std::array<std::uint16_t, 8>& groups);
  static IpAddress v6_bytes(const std::array<std::uint8_t, 16>& bytes);

  // Dotted-decimal IPv4 (exactly four decimal parts, no leading zeros, so
  // "010.0.0.1" is refused rather than read as either 10 or 8) or the IPv6
  // text form (inet_pton rules, no brackets, no zone). The whole text is read:
  // a NUL or any other stray byte refuses it.
  static std::optional<IpAddress> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::v4; }
  bool is_v6() const { return family_ == Family::v6; }

  // IPv4 in host order; only for v4.
  std::uint32_t v4_value() const;
  // The 16 bytes of an IPv6 address; only for v6.
  const std::array<std::uint8_t, 16>& v6_bytes() const { return bytes_; }
  std::array<std::uint16_t, 8> v6_groups() const;

  // "a.b.c.d" or the compressed IPv6 form without brackets.
  std::string text() const;

  friend bool ip_matches_prefix(const IpAddress& ip, const IpAddress& prefix, std::size_t length);
  friend bool operator==(const IpAddress& a, const IpAddress& b) {
    return a.family_ == b.family_ && a.bytes_ == b.bytes_;
  }

 private:
  Family family_ = Family::v4;
  std::array<std::uint8_t, 16> bytes_{};  // v4 uses the first four, network order
};

using Addresses = std::vector<IpAddress>;

// True when `ip` has the family of `prefix` and agrees with it in the first
// `length` bits; a length beyond the family's width never matches. The one
// test behind every address block of this program (proxy exceptions, the
// fetch safeguards).
bool ip_matches_prefix(const IpAddress& ip, const IpAddress& prefix, std::size_t length);

}  // namespace tavu::http
