// libFuzzer target for the URL parser. The input is an address, optionally
// followed by a NUL byte and a base. Whatever parses must serialise to a
// string that parses back to the same serialisation, with parts that put
// together give that serialisation again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/url/url.hpp"

using tavu::url::HostKind;
using tavu::url::Url;

namespace {

[[noreturn]] void die(const char* what) {
  __builtin_trap();
  (void)what;
}

void check(const Url& u) {
  auto again = Url::parse(u.href());
  if (!again) die("serialisation does not parse");
  if (again->href() != u.href()) die("serialisation is not stable");
  if (again->host_kind() != u.host_kind()) die("host kind changed");

  // The parts put back together.
  std::string rebuilt = u.protocol();
  if (u.host_kind() != HostKind::none) {
    rebuilt += "//";
    if (!u.username().empty() || !u.password().empty()) {
      rebuilt += u.username();
      if (!u.password().empty()) {
        rebuilt += ':';
        rebuilt += u.password();
      }
      rebuilt += '@';
    }
    rebuilt += u.host();
  } else if (!u.has_opaque_path() && u.pathname().substr(0, 2) == "//") {
    rebuilt += "/.";
  }
  rebuilt += u.pathname();
  std::string_view rest =
      std::string_view(u.href()).substr(std::min(rebuilt.size(), u.href().size()));
  if (u.href().compare(0, rebuilt.size(), rebuilt) != 0) die("parts do not make the href");
  if (!rest.empty() && rest[0] != '?' && rest[0] != '#') die("junk after the path");

  for (unsigned char c : u.href()) {
    if (c < 0x20 || c >= 0x7F) die("href holds a control or non-ASCII byte");
  }
  if (u.host_kind() == HostKind::ipv4 && !u.ipv4()) die("ipv4 host without a number");
  if (u.host_kind() == HostKind::ipv6 && !u.ipv6()) die("ipv6 host without pieces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  if (nul == std::string_view::npos) {
    if (auto u = Url::parse(all)) check(*u);
    return 0;
  }
  std::string_view input = all.substr(0, nul), base = all.substr(nul + 1);
  if (auto b = Url::parse(base)) {
    check(*b);
    if (auto u = Url::parse(input, &*b)) check(*u);
  }
  return 0;
}
