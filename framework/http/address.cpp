/*
 * Builds, parses, prints and compares IpAddress values, each kept as sixteen bytes in network
 * order with a family tag; a v4 address fills only the first four. The factories write those bytes
 * from a host-order integer, octets, 16-bit groups or raw bytes. parse() picks the family by
 * whether a colon appears. text(), v4_value(), v6_groups() and ip_matches_prefix read the same
 * array back, so every path shares one layout.
 */
#include "framework/http/address.hpp"

#include <arpa/inet.h>

#include <cassert>
#include <cstring>

namespace tavu::http {

IpAddress IpAddress::v4(std::uint32_t host_order) {
  // Splits the host-order value most significant byte first: 0xC0A80001 gives 192, 168, 0, 1.
  return v4(static_cast<std::uint8_t>(host_order >> 24),
            static_cast<std::uint8_t>(host_order >> 16), static_cast<std::uint8_t>(host_order >> 8),
            static_cast<std::uint8_t>(host_order));
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.family_ = Family::v4;
  ip.bytes_[0] = a;
  ip.bytes_[1] = b;
  ip.bytes_[2] = c;
  ip.bytes_[3] = d;
  return ip;
}

IpAddress IpAddress::v6(const std::array<std::uint16_t, 8>& groups) {
  IpAddress ip;
  ip.family_ = Family::v6;
  for (int i = 0; i < 8; ++i) {
    // Each group is stored high byte first, so group 0x2001 becomes bytes 0x20 then 0x01.
    ip.bytes_[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    ip.bytes_[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return ip;
}

IpAddress IpAddress::v6_bytes(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress ip;
  ip.family_ = Family::v6;
  ip.bytes_ = bytes;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Dotted decimal only: exactly four parts of 1 to 3 digits, each at most 255.
  if (text.find(':') == std::string_view::npos) {
    std::uint8_t parts[4];
    int n = 0;
    std::size_t i = 0;
    while (n < 4) {
      std::size_t start = i;
      std::uint32_t v = 0;
      // The i - start < 3 test caps a part at three digits: "1234.0.0.1" stops after "123" and
      // then fails because the next character is not a dot.
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
        v = v * 10 + static_cast<std::uint32_t>(text[i++] - '0');
      }
      // An empty part, as in "1..2.3", or a value above 255 refuses the text.
      if (i == start || v > 255) return std::nullopt;
      // Some readers take a leading zero for octal: refuse what is ambiguous.
      if (text[start] == '0' && i - start > 1) return std::nullopt;
      parts[n++] = static_cast<std::uint8_t>(v);
      if (n < 4) {
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
      }
    }
    // Anything left after the fourth part, such as a trailing dot or a fifth part, refuses the
    // text.
    if (i != text.size()) return std::nullopt;
    return v4(parts[0], parts[1], parts[2], parts[3]);
  }
  // inet_pton reads a C string: a NUL would end the text early ("::\0x" as
  // "::"), so only the characters of the IPv6 form may reach it.
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return std::nullopt;
  }
  std::string s(text);
  in6_addr a6;
  // inet_pton returns 1 only for a valid IPv6 text; in6_addr then holds the 16 bytes in network
  // order, which are copied unchanged.
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  std::array<std::uint8_t, 16> b;
  std::memcpy(b.data(), &a6, 16);
  return v6_bytes(b);
}

bool ip_matches_prefix(const IpAddress& ip, const IpAddress& prefix, std::size_t length) {
  if (ip.family() != prefix.family()) return false;
  // Both keep their bytes in network order; a v4 address uses the first four.
  const std::size_t width = ip.is_v4() ? 32 : 128;
  if (length > width) return false;
  const auto& x = ip.bytes_;
  const auto& y = prefix.bytes_;
  const std::size_t whole = length / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    if (x[i] != y[i]) return false;
  }
  const std::size_t rest = length % 8;
  if (rest == 0) return true;
  // Example: length 20 compares bytes 0 and 1 whole, then rest 4 gives mask 0xF0 on byte 2. Length
  // 32 on v4 returns at rest == 0, so no byte past the width is read. Length 0 matches any address
  // of the family.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (x[whole] & mask) == (y[whole] & mask);
}

std::uint32_t IpAddress::v4_value() const {
  assert(is_v4());
  return (std::uint32_t{bytes_[0]} << 24) | (std::uint32_t{bytes_[1]} << 16) |
         (std::uint32_t{bytes_[2]} << 8) | std::uint32_t{bytes_[3]};
}

std::array<std::uint16_t, 8> IpAddress::v6_groups() const {
  std::array<std::uint16_t, 8> g{};
  for (int i = 0; i < 8; ++i)
    g[i] = static_cast<std::uint16_t>((bytes_[2 * i] << 8) | bytes_[2 * i + 1]);
  return g;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN];
  if (is_v4()) {
    inet_ntop(AF_INET, bytes_.data(), buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, bytes_.data(), buf, sizeof buf);
  }
  return buf;
}

}  // namespace tavu::http
