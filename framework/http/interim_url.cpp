// A small stand-in for the URL parser, linked only while the real one is not
// part of the build. It covers what the HTTP client and its tests use.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "framework/url/url.hpp"

namespace tavu::url {

// Gathers the parsing steps and writes the offsets into href_ that every Url accessor below
// slices, so accessors and serialisation must agree on where each part starts.
class UrlBuilder {
 public:
  static Result<Url> parse(std::string_view input, const Url* base);
};

namespace {

// The URL Standard's special schemes. They get an authority, a normalised path, backslashes
// treated like slashes, and a host that must be a domain or an IP address.
bool special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// A default port is never stored (see parse_authority), so port_or_default answers nothing for
// file or any non-special scheme.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// Percent-encodes controls, space, DEL and every byte of a non-ASCII character, plus the bytes in
// extra, with uppercase hex: a space gives "%20". '%' is in no extra set, so escapes already in
// the input pass through unchanged.
void encode(std::string& out, std::string_view in, const char* extra) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : in) {
    if (c <= 0x20 || c >= 0x7f || std::strchr(extra, c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Expects a path that begins with a separator; the first character is skipped, not inspected.
// "/a/b/../c" gives "/a/c". A trailing "." or ".." leaves an empty last segment, so "/a/b/." gives
// "/a/b/" and "/a/.." gives "/".
std::string normalise_path(std::string_view path) {
  std::vector<std::string> segs;
  std::size_t i = 1;
  std::string cur;
  std::string p(path);
  for (char& c : p) if (c == '\\') c = '/';
  // The <= bound lets a trailing '/' produce a final empty segment, keeping "/a/" as "/a/".
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    bool last = j == p.size();
    if (seg == ".." || seg == "%2e%2e" || seg == "%2E%2E") {
      if (!segs.empty()) segs.pop_back();
      if (last) segs.push_back("");
    } else if (seg == "." || seg == "%2e" || seg == "%2E") {
      if (last) segs.push_back("");
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : segs) out += "/" + s;
  if (out.empty()) out = "/";
  return out;
}

// Answers the serialised host and sets kind. An empty host is allowed here; the caller decides
// whether its scheme permits it.
Result<std::string> parse_host(std::string_view h, bool is_special, HostKind& kind) {
  if (h.empty()) {
    kind = HostKind::empty;
    return std::string();
  }
  if (h.front() == '[') {
    if (h.back() != ']') return fail("invalid IPv6 address");
    std::string inner(h.substr(1, h.size() - 2));
    in6_addr a;
    if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return fail("invalid IPv6 address");
    char buf[INET6_ADDRSTRLEN];
    // Re-serialising gives the compressed lowercase form, so "[0:0::1]" becomes "[::1]".
    inet_ntop(AF_INET6, &a, buf, sizeof buf);
    kind = HostKind::ipv6;
    return "[" + std::string(buf) + "]";
  }
  std::string host;
  for (char c : h) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Hosts of non-special schemes are only lowercased, never checked for characters or numbers.
  if (!is_special) {
    kind = HostKind::opaque;
    return host;
  }
  for (char c : host) {
    if (std::strchr(" #%/:<>?@[\\]^|", c) || static_cast<unsigned char>(c) < 0x20) {
      return fail("invalid domain character");
    }
  }
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  bool numeric = !last.empty() && (std::isdigit(static_cast<unsigned char>(last[0])));
  if (numeric) {
    in_addr a;
    std::string trimmed = host;
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    if (inet_aton(trimmed.c_str(), &a) == 0) return fail("invalid IPv4 address");
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    kind = HostKind::ipv4;
    return std::string(buf);
  }
  kind = HostKind::domain;
  return host;
}

}  // namespace

Result<Url> UrlBuilder::parse(std::string_view input, const Url* base) {
  std::string in;
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') in += c;
  }
  std::string scheme;
  std::string rest;
  std::size_t colon = in.find(':');
  // A scheme needs a leading letter and then only letters, digits, '+', '-' or '.'. Otherwise the
  // whole input is parsed as relative, so "1a:b" needs a base.
  bool has_scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(in[0]));
  if (has_scheme) {
    for (std::size_t i = 0; i < colon; ++i) {
      char c = in[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        has_scheme = false;
        break;
      }
    }
  }
  std::string userinfo_user, userinfo_pass, host_text, path, query, fragment;
  std::optional<std::uint16_t> port;
  bool has_query = false, has_fragment = false, opaque = false;
  HostKind kind = HostKind::none;

  // The fragment is cut at the first '#' before the query is looked for, so a '?' after '#' stays
  // in the fragment. A present but empty query or fragment still sets its flag.
  auto split_tail = [&](std::string s) {
    auto h = s.find('#');
    if (h != std::string::npos) {
      has_fragment = true;
      fragment = s.substr(h + 1);
      s.resize(h);
    }
    auto q = s.find('?');
    if (q != std::string::npos) {
      has_query = true;
      query = s.substr(q + 1);
      s.resize(q);
    }
    return s;
  };

  auto parse_authority = [&](std::string_view auth) -> Result<void> {
    // The last '@' ends the userinfo and the first ':' inside it splits the password, so "a:b:c@h"
    // has user "a" and password "b:c".
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      auto ui = auth.substr(0, at);
      auth = auth.substr(at + 1);
      auto c = ui.find(':');
      userinfo_user = std::string(ui.substr(0, c));
      if (c != std::string_view::npos) userinfo_pass = std::string(ui.substr(c + 1));
    }
    std::string_view hostport = auth;
    std::string_view port_text;
    auto close = hostport.rfind(']');
    auto pc = hostport.rfind(':');
    // Only a ':' after any ']' starts a port, which keeps the colons of an IPv6 literal in the
    // host.
    if (pc != std::string_view::npos && (close == std::string_view::npos || pc > close)) {
      port_text = hostport.substr(pc + 1);
      hostport = hostport.substr(0, pc);
    }
    if (!port_text.empty()) {
      unsigned long v = 0;
      for (char c : port_text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port number");
        v = v * 10 + (c - '0');
        // Checked after each digit so the value cannot overflow. "h:" (empty port text) leaves no
        // port.
        if (v > 65535) return fail("invalid port number");
      }
      if (v != default_port(scheme)) port = static_cast<std::uint16_t>(v);
    }
    auto h = parse_host(hostport, special(scheme), kind);
    if (!h) return std::move(h).take_error();
    host_text = std::move(h).value();
    if (special(scheme) && scheme != "file" && host_text.empty()) return fail("empty host");
    return {};
  };

  if (has_scheme) {
    for (std::size_t i = 0; i < colon; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(in[i])));
    rest = in.substr(colon + 1);
    if (special(scheme)) {
      // "http:foo" against an http base is resolved as the relative "foo".
      if (base && base->scheme() == scheme && !rest.starts_with("/") && !rest.starts_with("\\")) {
        // "http:foo" relative to an http base
        return UrlBuilder::parse(rest, base);
      }
      std::size_t i = 0;
      while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
      rest = rest.substr(i);
      std::size_t end = rest.find_first_of("/\\?#");
      std::string auth = rest.substr(0, end);
      rest = end == std::string::npos ? "" : rest.substr(end);
      auto a = parse_authority(auth);
      if (!a) return std::move(a).take_error();
      path = split_tail(rest);
      // A special URL always has a path; an empty one becomes "/".
      path = normalise_path(path.empty() ? "/" : path);
    } else if (rest.starts_with("//")) {
      rest = rest.substr(2);
      std::size_t end = rest.find_first_of("/?#");
      std::string auth = rest.substr(0, end);
      rest = end == std::string::npos ? "" : rest.substr(end);
      auto a = parse_authority(auth);
      if (!a) return std::move(a).take_error();
      path = split_tail(rest);
      // A non-special URL with an authority may keep an empty path.
      if (!path.empty()) path = normalise_path(path);
    } else {
      path = split_tail(rest);
      // Without "//" there is no host (kind stays none). A path not starting with '/' is opaque,
      // as in "mailto:a@b", and such a URL cannot serve as a base.
      opaque = !path.starts_with("/");
    }
  } else {
    if (!base) return fail("relative URL without a base");
    if (base->has_opaque_path()) return fail("relative URL without a base");
    scheme = std::string(base->scheme());
    std::string b = base->href();
    // Scheme-relative input ("//h/x") is reparsed absolutely with the base's scheme.
    if (in.starts_with("//") || (special(scheme) && (in.starts_with("\\\\") || in.starts_with("/\\") || in.starts_with("\\/")))) {
      return UrlBuilder::parse(scheme + ":" + in, nullptr);
    }
    // Keep the base's authority.
    userinfo_user = std::string(base->username());
    userinfo_pass = std::string(base->password());
    kind = base->host_kind();
    host_text = std::string(base->hostname());
    port = base->port_number();
    // An absolute path replaces the base path and drops its query and fragment.
    if (in.starts_with("/") || (special(scheme) && in.starts_with("\\"))) {
      path = normalise_path(split_tail(in));
    } else if (in.starts_with("?")) {
      path = std::string(base->pathname());
      split_tail(in);
    } else if (in.starts_with("#") || in.empty()) {
      path = std::string(base->pathname());
      std::string q(base->search());
      if (!q.empty()) {
        has_query = true;
        query = q.substr(1);
      }
      split_tail(in);
    } else {
      std::string bp(base->pathname());
      auto slash = bp.rfind('/');
      // Merges with the base directory up to its last '/': base "/a/b" with "../d" gives
      // "/a/../d", normalised to "/d".
      std::string dir = slash == std::string::npos ? "/" : bp.substr(0, slash + 1);
      path = normalise_path(dir + split_tail(in));
    }
  }

  Url u;
  std::string& href = u.href_;
  href = scheme + ":";
  u.scheme_end_ = static_cast<std::uint32_t>(scheme.size());
  bool authority = kind != HostKind::none;
  if (authority) {
    href += "//";
    encode(href, userinfo_user, "\"#<>?`{}/:;=@[\\]^|");
    u.username_end_ = static_cast<std::uint32_t>(href.size());
    if (!userinfo_pass.empty()) {
      href += ":";
      encode(href, userinfo_pass, "\"#<>?`{}/:;=@[\\]^|");
    }
    if (!userinfo_user.empty() || !userinfo_pass.empty()) href += "@";
    u.host_start_ = static_cast<std::uint32_t>(href.size());
    href += host_text;
    u.host_end_ = static_cast<std::uint32_t>(href.size());
    if (port) href += ":" + std::to_string(*port);
  } else {
    // Without an authority the username, host-start and host-end offsets all sit right after
    // "scheme:".
    u.username_end_ = u.host_start_ = u.host_end_ = static_cast<std::uint32_t>(href.size());
  }
  u.pathname_start_ = static_cast<std::uint32_t>(href.size());
  if (opaque) {
    // Opaque paths encode only controls, space and non-ASCII.
    encode(href, path, "");
  } else {
    encode(href, path, "\"#<>?`{}");
  }
  u.search_start_ = static_cast<std::uint32_t>(href.size());
  if (has_query && !query.empty()) {
    href += "?";
    // Special schemes also encode the apostrophe in the query.
    encode(href, query, special(scheme) ? "\"#<>'" : "\"#<>");
  }
  u.hash_start_ = static_cast<std::uint32_t>(href.size());
  if (has_fragment && !fragment.empty()) {
    href += "#";
    encode(href, fragment, "\"<>`");
  }
  u.port_ = port;
  u.host_kind_ = kind;
  u.opaque_path_ = opaque;
  return u;
}

Result<Url> Url::parse(std::string_view input, const Url* base) { return UrlBuilder::parse(input, base); }

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // A failing base is answered as the result, before the input is looked at.
  auto b = UrlBuilder::parse(base, nullptr);
  if (!b) return b;
  return UrlBuilder::parse(input, &b.value());
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
std::string Url::protocol() const { return std::string(scheme()) + ":"; }
std::string_view Url::username() const {
  if (host_kind_ == HostKind::none) return {};
  // The username starts three characters after the scheme, past ":" and "//".
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}
std::string_view Url::password() const {
  // A password exists only when ':' follows the username. It ends one character before
  // host_start_, leaving out the '@'.
  if (host_kind_ == HostKind::none || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}
std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}
std::string Url::host() const {
  std::string h(hostname());
  if (port_) h += ":" + std::to_string(*port_);
  return h;
}
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
std::optional<std::uint16_t> Url::port_number() const { return port_; }
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}
std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}
std::string_view Url::search() const {
  return std::string_view(href_).substr(search_start_, hash_start_ - search_start_);
}
std::string_view Url::hash() const { return std::string_view(href_).substr(hash_start_); }
bool Url::is_special() const { return special(scheme()); }
std::optional<std::uint32_t> Url::ipv4() const {
  if (host_kind_ != HostKind::ipv4) return std::nullopt;
  in_addr a;
  std::string h(hostname());
  inet_pton(AF_INET, h.c_str(), &a);
  return ntohl(a.s_addr);
}
std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const {
  if (host_kind_ != HostKind::ipv6) return std::nullopt;
  std::string h(hostname());
  // Strips the brackets that hostname() keeps. The groups are read big-endian, so "[::1]" gives
  // seven zeros and then 1.
  h = h.substr(1, h.size() - 2);
  in6_addr a;
  inet_pton(AF_INET6, h.c_str(), &a);
  std::array<std::uint16_t, 8> g;
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((a.s6_addr[2 * i] << 8) | a.s6_addr[2 * i + 1]);
  return g;
}

}  // namespace tavu::url
