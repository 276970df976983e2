// libFuzzer target for the IP address parser and the fetch address check.
// The first byte picks what the rest is:
//   0: raw address bytes (4 or 16), judged by is_forbidden_address and by
//      the range tests written out on octets and groups below;
//   1: address text, read by IpAddress::parse and by inet_pton;
//   else: a host for check_fetch_url in "http://<host>/".
#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/http/address.hpp"
#include "src/docfetch/safeguards.hpp"

using tavu::http::IpAddress;

namespace {

[[noreturn]] void die(const char*) { __builtin_trap(); }

// The blocked ranges as comparisons, independent of the prefix table.
bool reference_v4(std::uint32_t v) {
  const unsigned a = v >> 24, b = (v >> 16) & 0xff, c = (v >> 8) & 0xff;
  return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 ||
         (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 0 && c == 0) || (a == 192 && b == 0 && c == 2) ||
         (a == 192 && b == 168) || (a == 198 && b == 51 && c == 100) ||
         (a == 203 && b == 0 && c == 113) || a >= 224;
}

bool reference_v6(const std::array<std::uint16_t, 8>& g) {
  const std::uint32_t last32 = (std::uint32_t{g[6]} << 16) | g[7];
  const bool first80_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  if (first80_zero && g[5] == 0xffff) return reference_v4(last32);
  if (g[0] == 0x0064 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) {
    return reference_v4(last32);
  }
  if (g[0] == 0x2002) return reference_v4((std::uint32_t{g[1]} << 16) | g[2]);
  if ((g[0] & 0xfe00) == 0xfc00) return true;
  if (first80_zero && g[5] == 0) return true;
  if ((g[0] & 0xff80) == 0xfe80) return true;
  if (g[0] >= 0xff00) return true;
  if (g[0] == 0x2001 && g[1] == 0x0db8) return true;
  if (g[0] == 0x0100 && g[1] == 0 && g[2] == 0 && g[3] == 0) return true;
  return false;
}

void raw_bytes(std::string_view in) {
  if (in.size() == 4) {
    auto ip = IpAddress::v4(static_cast<std::uint8_t>(in[0]), static_cast<std::uint8_t>(in[1]),
                            static_cast<std::uint8_t>(in[2]), static_cast<std::uint8_t>(in[3]));
    if (tavu::docfetch::is_forbidden_address(ip) != reference_v4(ip.v4_value())) die("v4 verdict");
    if (IpAddress::parse(ip.text()) != ip) die("v4 text does not read back");
  } else if (in.size() == 16) {
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), in.data(), 16);
    auto ip = IpAddress::v6_bytes(b);
    if (tavu::docfetch::is_forbidden_address(ip) != reference_v6(ip.v6_groups())) die("v6 verdict");
    if (IpAddress::parse(ip.text()) != ip) die("v6 text does not read back");
  }
}

void text(std::string_view in) {
  auto ip = IpAddress::parse(in);
  // inet_pton reads a C string: only NUL-free text can be compared with it.
  if (in.find('\0') != std::string_view::npos) {
    if (ip) die("text with a NUL read as an address");
    return;
  }
  std::string s(in);
  unsigned char buf[16];
  const bool v4 = inet_pton(AF_INET, s.c_str(), buf) == 1;
  const bool v6 = !v4 && inet_pton(AF_INET6, s.c_str(), buf) == 1;
  if (in.size() > 64) {
    if (ip) die("over-long text read as an address");
    return;
  }
  if (ip.has_value() != (v4 || v6)) die("parse and inet_pton disagree");
  if (!ip) return;
  if (ip->is_v4() != v4) die("family");
  // v6_bytes() holds a v4 address in its first four bytes, network order.
  if (std::memcmp(buf, ip->v6_bytes().data(), v4 ? 4 : 16) != 0) die("bytes");
  if (IpAddress::parse(ip->text()) != *ip) die("text does not read back");
}

void host(std::string_view in) {
  auto u = tavu::url::Url::parse("http://" + std::string(in) + "/");
  if (!u) return;
  auto checked = tavu::docfetch::check_fetch_url(*u);
  if (checked) return;
  // A host that is a name is never refused by its text.
  if (u->host_kind() != tavu::url::HostKind::ipv4 && u->host_kind() != tavu::url::HostKind::ipv6) {
    die("name refused");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      raw_bytes(in);
      break;
    case 1:
      text(in);
      break;
    default:
      host(in);
      break;
  }
  return 0;
}
