/*
 * Parses URL text into a Url, following the URL Standard's state machine. Url::parse trims the
 * input, drops tabs and newlines, and repairs bad UTF-8. It then hands the text to a per-thread
 * UrlBuilder. run() fills separate component strings and calls parse_host for hosts. build() joins
 * them into href_ and records the offsets where each component starts and ends. Every Url accessor
 * slices href_ by those offsets. Percent-encoding and stop decisions come from 256-entry tables
 * built at compile time.
 */
#include "framework/url/url.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "framework/text/ascii.hpp"
#include "framework/text/utf8.hpp"
#include "framework/url/host.hpp"

namespace tavu::url {

using namespace detail;

namespace {

constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kCannotBeABaseBase = "relative URL with a cannot-be-a-base base";
// Every offset in Url is a uint32, so neither the input nor the serialised href may exceed that
// range.
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";
// After parsing an input longer than this (64 KiB), the per-thread buffers are released instead of
// keeping their grown capacity.
constexpr size_t kKeepCapacity = 1 << 16;

// Percent-encode sets, one bit each. Every byte of a non-ASCII code point is
// in all of them.
enum : std::uint8_t {
  // Each set is one bit, so a single byte table answers for all sets: a byte is encoded when its
  // entry masked with the set is nonzero.
  kC0Set = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
};

constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t m = 0;
    // Covers C0 controls, DEL and every byte of 0x80 or above, so each multi-byte code point is
    // encoded byte by byte, e.g. "é" as "%C3%A9".
    if (c <= 0x1F || c > 0x7E) {
      m = kC0Set | kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet;
    } else {
      auto in = [c](const char* set) {
        for (const char* p = set; *p; ++p) {
          if (*p == c) return true;
        }
        return false;
      };
      if (in(" \"<>`")) m |= kFragmentSet;
      if (in(" \"#<>")) m |= kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet;
      if (c == '\'') m |= kSpecialQuerySet;
      if (in("?^`{}")) m |= kPathSet | kUserinfoSet;
      if (in("/:;=@[\\]^|")) m |= kUserinfoSet;
    }
    t[c] = m;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kEncodeSets = make_encode_sets();
constexpr char kUpperHex[] = "0123456789ABCDEF";

// For example, a space with kUserinfoSet becomes "%20"; the hex digits are always upper case.
inline void encode_byte(std::string& out, unsigned char c, std::uint8_t set) {
  if (kEncodeSets[c] & set) {
    const char esc[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 0xF]};
    out.append(esc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Index of the first byte at or after `from` that is one of the stop bytes
// (a 256-entry table), or in.size().
template <class Table>
inline size_t scan_until(std::string_view in, size_t from, const Table& stop) {
  while (from < in.size() && !stop[static_cast<unsigned char>(in[from])]) ++from;
  return from;
}

// The backslash flag exists because special schemes read "\" as a path or authority separator.
constexpr std::array<bool, 256> make_stops(const char* set, bool backslash) {
  std::array<bool, 256> t{};
  for (const char* p = set; *p; ++p) t[static_cast<unsigned char>(*p)] = true;
  if (backslash) t['\\'] = true;
  return t;
}

// Per byte: 0 copy, 1 percent-encode, 2 stop. One pass per run of a
// component.
constexpr std::array<std::uint8_t, 256> make_run(std::uint8_t set, const char* stops,
                                                 bool backslash) {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (kEncodeSets[c] & set) ? 1 : 0;
  // Stops are written after the encode bits, so a byte in both, such as "#" in the query set, ends
  // the run instead of being encoded.
  for (const char* p = stops; *p; ++p) t[static_cast<unsigned char>(*p)] = 2;
  if (backslash) t['\\'] = 2;
  return t;
}

constexpr auto kPathRun = make_run(kPathSet, "/?#", false);
constexpr auto kSpecialPathRun = make_run(kPathSet, "/?#", true);
constexpr auto kQueryRun = make_run(kQuerySet, "#", false);
constexpr auto kSpecialQueryRun = make_run(kSpecialQuerySet, "#", false);
// With no stop bytes, a fragment run consumes the rest of the input.
constexpr auto kFragmentRun = make_run(kFragmentSet, "", false);
// Space is a stop so the opaque path state can append spaces itself and trim any that end the
// path.
constexpr auto kOpaqueRun = make_run(kC0Set, "?# ", false);

// Appends in[from..) up to the first stop byte, encoding on the way; returns
// the index of the stop byte (or in.size()).
size_t append_run(std::string& out, std::string_view in, size_t from,
                  const std::array<std::uint8_t, 256>& table) {
  // `run` marks the start of bytes not yet copied, so unencoded bytes are appended in bulk. For
  // example, "a b" with kPathRun appends "a", then "%20", and then "b" after the loop.
  size_t run = from, i = from;
  for (; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::uint8_t k = table[c];
    if (k == 0) continue;
    if (k == 2) break;
    out.append(in.data() + run, i - run);
    const char esc[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 0xF]};
    out.append(esc, 3);
    run = i + 1;
  }
  out.append(in.data() + run, i - run);
  return i;
}

// Bytes that end a run in the authority and host states.
constexpr auto kAuthorityStops = make_stops("@/?#", false);
constexpr auto kSpecialAuthorityStops = make_stops("@/?#", true);
constexpr auto kHostStops = make_stops(":/?#[]", false);
constexpr auto kSpecialHostStops = make_stops(":/?#[]", true);

inline bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Switching on the length first means each scheme is compared with at most two names; -1 means no
// default port.
int default_port(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      return scheme == "ws" ? 80 : -1;
    case 3:
      if (scheme == "ftp") return 21;
      if (scheme == "wss") return 443;
      return -1;
    case 4:
      return scheme == "http" ? 80 : -1;
    case 5:
      return scheme == "https" ? 443 : -1;
    default:
      return -1;
  }
}

// The special schemes are those with a default port, plus "file", which has none.
bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme) != -1 || scheme == "file";
}

// Either "C:" or "C|"; the second form is normalised to the first in file paths.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The drive letter must be the whole input or be followed by a character that ends a segment, so
// "C:x" does not count.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Also matches "%2e" in either case, since a percent-encoded dot is still a dot segment.
bool is_single_dot(std::string_view s) {
  if (s.size() == 1) return s[0] == '.';
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

// Accepts "..", ".%2e", "%2e." and "%2e%2e", with "e" in either case.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s[0] == '.' && s[1] == '.';
    case 4:
      return (s[0] == '.' && s[1] == '%' && s[2] == '2' && (s[3] | 0x20) == 'e') ||
             (s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e' && s[3] == '.');
    case 6:
      return s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e' && s[3] == '%' && s[4] == '2' &&
             (s[5] | 0x20) == 'e';
    default:
      return false;
  }
}

// The first segment of a path kept as "/seg/seg".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  size_t end = path.find('/', 1);
  // For example, "/C:/x" gives "C:", and "/C:" gives "C:" too.
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// Each state consumes one byte, or a run of bytes that need no separate decision. Moving p back by
// one makes the next state see the same byte again.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// The URL record while it is being parsed. One per thread is kept so that
// its strings keep their capacity between parses.
class UrlBuilder {
 public:
  // Returns nullptr on success, otherwise a static error description. build() may only be called
  // after a successful run().
  const char* run(std::string_view input, const Url* base);
  void build(Url& url) const;
  // Replaces the object with a fresh one, which gives up the strings' capacity; reset() clears
  // them but keeps it.
  void release() { *this = UrlBuilder(); }

 private:
  void reset();
  void copy_authority(const Url& b);
  void copy_host(const Url& b);
  void copy_path_and_query(const Url& b);
  void shorten_path();
  bool scheme_is_file() const { return scheme_ == "file"; }

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  std::string path_;  // "/seg/seg", or the opaque path
  std::string query_;
  std::string fragment_;
  // Accumulates the scheme, userinfo, host or port text of the current state. It also carries a
  // Windows drive letter from the file host state into the path.
  std::string buffer_;
  size_t seg_start_ = std::string::npos;  // where the open path segment's "/" is
  // -1 means no port, including a port equal to the scheme's default.
  int port_ = -1;
  HostKind host_kind_ = HostKind::none;
  bool special_ = false;
  // The path is opaque, with no "/" segments, as in "mailto:x".
  bool opaque_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

void UrlBuilder::reset() {
  scheme_.clear();
  username_.clear();
  password_.clear();
  host_.clear();
  path_.clear();
  query_.clear();
  fragment_.clear();
  buffer_.clear();
  seg_start_ = std::string::npos;
  port_ = -1;
  host_kind_ = HostKind::none;
  special_ = opaque_ = has_query_ = has_fragment_ = false;
}

void UrlBuilder::copy_host(const Url& b) {
  host_.assign(b.hostname());
  host_kind_ = b.host_kind();
  // The base's stored port was already dropped if it equalled the default, so -1 carries that
  // over.
  port_ = b.port_number() ? *b.port_number() : -1;
}

void UrlBuilder::copy_authority(const Url& b) {
  username_.assign(b.username());
  password_.assign(b.password());
  copy_host(b);
}

void UrlBuilder::copy_path_and_query(const Url& b) {
  path_.assign(b.pathname());
  // A query exists exactly when the "?" makes the search range at least one byte long; an empty
  // query "?" still counts.
  has_query_ = b.search_start_ != b.hash_start_;
  if (has_query_) {
    // Skips the "?" itself.
    query_.assign(b.href_, b.search_start_ + 1, b.hash_start_ - b.search_start_ - 1);
  } else {
    query_.clear();
  }
}

// A file path that is just a normalised drive letter such as "/C:" is never shortened. Any other
// path loses its last segment: "/a/b" becomes "/a" and "/a" becomes "".
void UrlBuilder::shorten_path() {
  if (scheme_is_file() && !path_.empty() && path_.find('/', 1) == std::string::npos &&
      is_normalized_windows_drive_letter(std::string_view(path_).substr(1))) {
    return;
  }
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos) path_.resize(slash);
}

// p is the index of the byte being read, and the loop increments it after each step. A state that
// consumes a run sets p to one before the run's end, and a state that hands a byte on sets p back
// by one.
const char* UrlBuilder::run(std::string_view in, const Url* base) {
  reset();
  State state = State::scheme_start;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  constexpr int kEof = -1;
  // Outside the input, including at index -1, this returns kEof, so every state sees the end as a
  // code of its own.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof;
  };
  auto remaining_starts = [&](std::ptrdiff_t p, char ch) { return p + 1 < n && in[p + 1] == ch; };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          // The first byte is not a letter, so the no-scheme state re-reads it as the start of a
          // relative reference.
          --p;
        }
        break;

      case State::scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          // Takes the whole run of scheme characters at once and lower-cases it.
          std::ptrdiff_t e = p;
          while (e < n) {
            int d = static_cast<unsigned char>(in[e]);
            if (!(is_alpha(d) || is_digit(d) || d == '+' || d == '-' || d == '.')) break;
            ++e;
          }
          const size_t from = buffer_.size();
          buffer_.append(in.data() + p, static_cast<size_t>(e - p));
          for (size_t k = from; k < buffer_.size(); ++k) buffer_[k] = text::ascii_lower(buffer_[k]);
          p = e - 1;
        } else if (c == ':') {
          // Swapping moves the scheme without a copy; buffer_ keeps the old capacity of scheme_
          // and is then emptied.
          scheme_.swap(buffer_);
          buffer_.clear();
          special_ = is_special_scheme(scheme_);
          if (scheme_is_file()) {
            state = State::file;
          } else if (special_ && base && base->scheme() == scheme_) {
            state = State::special_relative_or_authority;
          } else if (special_) {
            state = State::special_authority_slashes;
          } else if (remaining_starts(p, '/')) {
            state = State::path_or_authority;
            // Skips the "/" already seen, so path_or_authority looks at the next byte.
            ++p;
          } else {
            opaque_ = true;
            state = State::opaque_path;
          }
        } else {
          buffer_.clear();
          state = State::no_scheme;
          // What looked like a scheme was not one, e.g. "foo/bar". The loop's increment makes the
          // whole input re-read from index 0 in the no-scheme state.
          p = -1;
        }
        break;

      case State::no_scheme:
        if (!base) return kNoBase;
        if (base->has_opaque_path()) {
          // Against an opaque base, only a fragment-only reference works: "#x" against "mailto:a"
          // keeps the base's path and query.
          if (c != '#') return kCannotBeABaseBase;
          scheme_.assign(base->scheme());
          special_ = base->is_special();
          opaque_ = true;
          copy_path_and_query(*base);
          has_fragment_ = true;
          state = State::fragment;
        } else if (base->scheme() != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        scheme_.assign(base->scheme());
        special_ = base->is_special();
        if (c == '/' || (special_ && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority(*base);
          copy_path_and_query(*base);
          // "?q" keeps the base's authority and path and replaces only the query.
          if (c == '?') {
            query_.clear();
            has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            has_fragment_ = true;
            state = State::fragment;
          } else if (c != kEof) {
            query_.clear();
            has_query_ = false;
            // A path-relative reference drops the base's last segment first: base path "/a/b" with
            // input "c" becomes "/a", and the path state then appends "/c".
            shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // "/x" keeps the base's authority but not its path, so the path starts from empty.
          copy_authority(*base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts(p, '/')) {
          ++p;
        } else {
          --p;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // A second "@" means the earlier one belonged to the userinfo, so it is written as "%40"
          // before the buffered text. For example, "a@b@c" gives username "a%40b" and host "c".
          if (at_sign_seen) (password_token_seen ? password_ : username_).append("%40");
          at_sign_seen = true;
          for (unsigned char b : buffer_) {
            // Only the first ":" separates username from password; later colons are encoded into
            // the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? password_ : username_, b, kUserinfoSet);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buffer_.empty()) return kEmptyHost;
          // Rewinds p to the first byte after the last "@", or to the authority's start. The extra
          // 1 cancels the loop's increment, so the host state re-reads the buffered text.
          p -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::host;
        } else {
          size_t e = scan_until(in, static_cast<size_t>(p) + 1,
                                special_ ? kSpecialAuthorityStops : kAuthorityStops);
          buffer_.append(in.data() + p, e - static_cast<size_t>(p));
          p = static_cast<std::ptrdiff_t>(e) - 1;
        }
        break;

      case State::host:
        // Colons inside "[...]" belong to an IPv6 address, so only one outside brackets starts the
        // port.
        if (c == ':' && !inside_brackets) {
          if (buffer_.empty()) return kEmptyHost;
          host_.clear();
          if (const char* err = parse_host(buffer_, special_, host_, host_kind_)) return err;
          buffer_.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --p;
          if (special_ && buffer_.empty()) return kEmptyHost;
          host_.clear();
          if (const char* err = parse_host(buffer_, special_, host_, host_kind_)) return err;
          buffer_.clear();
          state = State::path_start;
        } else if (c == '[' || c == ']') {
          // "]" clears the flag, so a colon after "[::1]" starts the port.
          inside_brackets = c == '[';
          buffer_.push_back(static_cast<char>(c));
        } else {
          size_t e =
              scan_until(in, static_cast<size_t>(p) + 1, special_ ? kSpecialHostStops : kHostStops);
          buffer_.append(in.data() + p, e - static_cast<size_t>(p));
          p = static_cast<std::ptrdiff_t>(e) - 1;
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer_) {
              // Checking after each digit keeps the value within uint32 range (at most 65535 × 10
              // + 9), however many digits follow.
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535) return kInvalidPort;
            }
            port_ = static_cast<int>(value) == default_port(scheme_) ? -1 : static_cast<int>(value);
            buffer_.clear();
          }
          state = State::path_start;
          --p;
        } else {
          // Any other byte, as in "h:8a", makes the port invalid.
          return kInvalidPort;
        }
        break;

      case State::file:
        scheme_.assign("file");
        special_ = true;
        host_.clear();
        host_kind_ = HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme() == "file") {
          copy_host(*base);
          port_ = -1;
          copy_path_and_query(*base);
          if (c == '?') {
            query_.clear();
            has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            has_fragment_ = true;
            state = State::fragment;
          } else if (c != kEof) {
            query_.clear();
            has_query_ = false;
            if (!starts_with_windows_drive_letter(in.substr(p))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme() == "file") {
            copy_host(*base);
            port_ = -1;
            std::string_view first = first_segment(base->pathname());
            if (!starts_with_windows_drive_letter(in.substr(p)) &&
                is_normalized_windows_drive_letter(first)) {
              path_.push_back('/');
              path_.append(first);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first
            // path segment.
            state = State::path;
          } else if (buffer_.empty()) {
            host_.clear();
            host_kind_ = HostKind::empty;
            state = State::path_start;
          } else {
            host_.clear();
            if (const char* err = parse_host(buffer_, true, host_, host_kind_)) return err;
            // A "localhost" host is stored as the empty host.
            if (host_ == "localhost") {
              host_.clear();
              host_kind_ = HostKind::empty;
            }
            buffer_.clear();
            state = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special_) {
          state = State::path;
          // For special schemes a leading slash or backslash is consumed here, because the path
          // state writes its own "/".
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          query_.clear();
          has_query_ = true;
          state = State::query;
        } else if (c == '#') {
          has_fragment_ = true;
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        // The segment is written straight into path_ (after its "/") and
        // taken back when it turns out to be "." or "..".
        if (seg_start_ == std::string::npos) {
          seg_start_ = path_.size();
          path_.push_back('/');
          if (!buffer_.empty()) {  // a drive letter left by the file host state
            path_.append(buffer_);
            buffer_.clear();
          }
        }
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          std::string_view seg = std::string_view(path_).substr(seg_start_ + 1);
          // ".." removes itself and the segment before it. When no slash follows, an empty last
          // segment stays: "/a/b/.." gives "/a/". With a slash, "/a/b/../c" gives "/a/c".
          if (is_double_dot(seg)) {
            path_.resize(seg_start_);
            shorten_path();
            if (!slash) path_.push_back('/');
          } else if (is_single_dot(seg)) {
            // "." is removed the same way, so "/a/." gives "/a/".
            path_.resize(seg_start_);
            if (!slash) path_.push_back('/');
          } else if (seg_start_ == 0 && scheme_is_file() && is_windows_drive_letter(seg)) {
            // Normalises only the first segment of a file path, e.g. "/C|" to "/C:"; index
            // seg_start_ + 2 holds the "|".
            path_[seg_start_ + 2] = ':';
          }
          seg_start_ = std::string::npos;
          if (c == '?') {
            query_.clear();
            has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            has_fragment_ = true;
            state = State::fragment;
          }
        } else {
          size_t e =
              append_run(path_, in, static_cast<size_t>(p), special_ ? kSpecialPathRun : kPathRun);
          p = static_cast<std::ptrdiff_t>(e) - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?' || c == '#') {
          // Spaces that end the path before a query or fragment are dropped,
          // so that the path never ends in a bare space.
          while (!path_.empty() && path_.back() == ' ') path_.pop_back();
          if (c == '?') {
            query_.clear();
            has_query_ = true;
            state = State::query;
          } else {
            has_fragment_ = true;
            state = State::fragment;
          }
        } else if (c == ' ') {
          // Spaces are stops in kOpaqueRun, so they arrive here one at a time and can later be
          // trimmed.
          path_.push_back(' ');
        } else if (c != kEof) {
          size_t e = append_run(path_, in, static_cast<size_t>(p), kOpaqueRun);
          p = static_cast<std::ptrdiff_t>(e) - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          has_fragment_ = true;
          state = State::fragment;
        } else if (c != kEof) {
          size_t e = append_run(query_, in, static_cast<size_t>(p),
                                special_ ? kSpecialQueryRun : kQueryRun);
          p = static_cast<std::ptrdiff_t>(e) - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          append_run(fragment_, in, static_cast<size_t>(p), kFragmentRun);
          // The fragment takes the rest of the input. The next step reads kEof and does nothing,
          // which ends the loop.
          p = n - 1;
        }
        break;
    }
    // The loop ends only once a step that read kEof leaves p at n. A state that moves back at the
    // end, such as host, gets another pass.
    if (p >= n) break;
  }
  return nullptr;
}

// Lays href_ out as scheme ":" ["//" userinfo "@" host ":" port] path ["?" query] ["#" fragment]
// and records each offset as it goes.
void UrlBuilder::build(Url& url) const {
  std::string& h = url.href_;
  h.clear();
  h.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
            query_.size() + fragment_.size() + 16);
  h.append(scheme_);
  url.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  // Without a host there is no "//" at all, and every authority offset collapses to the end of
  // "scheme:".
  if (host_kind_ != HostKind::none) {
    h.append("//");
    url.username_start_ = static_cast<std::uint32_t>(h.size());
    if (!username_.empty() || !password_.empty()) {
      h.append(username_);
      url.username_end_ = static_cast<std::uint32_t>(h.size());
      if (!password_.empty()) {
        h.push_back(':');
        url.password_start_ = static_cast<std::uint32_t>(h.size());
        h.append(password_);
      } else {
        // With no password, the password range is empty and starts where the username ends.
        url.password_start_ = url.username_end_;
      }
      url.password_end_ = static_cast<std::uint32_t>(h.size());
      h.push_back('@');
    } else {
      url.username_end_ = url.password_start_ = url.password_end_ = url.username_start_;
    }
    url.host_start_ = static_cast<std::uint32_t>(h.size());
    h.append(host_);
    url.host_end_ = static_cast<std::uint32_t>(h.size());
    if (port_ >= 0) {
      h.push_back(':');
      char buf[8];
      // Eight bytes hold any port up to 65535.
      auto r = std::to_chars(buf, buf + sizeof buf, port_);
      h.append(buf, r.ptr);
    }
  } else {
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ =
        url.host_start_ = url.host_end_ = static_cast<std::uint32_t>(h.size());
    // A path that starts with an empty segment would read as an authority.
    if (!opaque_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') h.append("/.");
  }
  url.pathname_start_ = static_cast<std::uint32_t>(h.size());
  h.append(path_);
  url.search_start_ = static_cast<std::uint32_t>(h.size());
  if (has_query_) {
    h.push_back('?');
    h.append(query_);
  }
  url.hash_start_ = static_cast<std::uint32_t>(h.size());
  if (has_fragment_) {
    h.push_back('#');
    h.append(fragment_);
  }
  url.port_ =
      port_ >= 0 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(port_)) : std::nullopt;
  url.host_kind_ = host_kind_;
  url.opaque_path_ = opaque_;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  if (base && base->href_.empty()) base = nullptr;  // a default-constructed Url is no base

  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // newlines anywhere. Input that is not UTF-8 is read with U+FFFD in place
  // of the bad sequences.
  size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  input = input.substr(b, e - b);
  static constexpr auto kFlags = [] {
    std::array<std::uint8_t, 256> t{};
    t['\t'] = t['\n'] = t['\r'] = 1;
    // Bit 1 marks bytes to strip (tab, LF, CR); bit 2 marks non-ASCII bytes.
    for (int c = 0x80; c < 256; ++c) t[c] = 2;
    return t;
  }();
  std::uint8_t flags = 0;
  {
    // Eight bytes at a time: only a word with a control or non-ASCII byte
    // is looked at byte by byte.
    size_t i = 0;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; i + 8 <= input.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, input.data() + i, 8);
      // Subtracting 0x20 from each byte sets the high bit of a byte below 0x20 through the borrow,
      // and a byte of 0x80 or more already has it set. Only then is the word checked byte by byte,
      // so a spurious hit costs time but changes no flag.
      if (((w - kOnes * 0x20) | w) & kHigh) {
        for (size_t k = i; k < i + 8; ++k) flags |= kFlags[static_cast<unsigned char>(input[k])];
      }
    }
    for (; i < input.size(); ++i) flags |= kFlags[static_cast<unsigned char>(input[i])];
  }
  const bool strip = flags & 1, non_ascii = flags & 2;
  // Holds the repaired or stripped input, and input then views it, so it must outlive the
  // builder's run.
  thread_local std::string cleaned;
  if (non_ascii && !tavu::text::is_valid_utf8(input)) {
    cleaned = tavu::text::lossy_utf8(input);
    input = cleaned;
  }
  if (strip) {
    // Stripping builds into tmp, not into cleaned, because input may already view cleaned after
    // the UTF-8 repair.
    std::string tmp;
    tmp.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') tmp.push_back(c);
    }
    cleaned.swap(tmp);
    input = cleaned;
  }

  // Reused per thread so its component strings keep their capacity between calls.
  thread_local UrlBuilder builder;
  const char* err = builder.run(input, base);
  Url url;
  if (!err) builder.build(url);
  // The per-thread buffers keep their capacity, but not that of a huge input.
  if (input.size() > kKeepCapacity) {
    builder.release();
    std::string().swap(cleaned);
  }
  if (err) return fail(err);
  // Percent-encoding can triple the input's length, so the result may exceed the offsets' range
  // even when the input did not.
  if (url.href_.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  return url;
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto b = parse(base, nullptr);
  // A base that fails to parse returns its own error.
  if (!b) return std::move(b).take_error();
  return parse(input, &*b);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

// Includes the ":" after the scheme, e.g. "https:".
std::string Url::protocol() const { return std::string(href_, 0, scheme_end_ + 1); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_start_, username_end_ - username_start_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_start_, password_end_ - password_start_);
}

std::string Url::host() const {
  std::string h(hostname());
  if (port_) {
    h.push_back(':');
    h.append(std::to_string(*port_));
  }
  return h;
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::optional<std::uint16_t> Url::port_number() const { return port_; }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  int d = default_port(scheme());
  if (d < 0) return std::nullopt;
  return static_cast<std::uint16_t>(d);
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}

std::string_view Url::search() const {
  // A bare "?" reads as an empty search, the same as no query.
  if (hash_start_ - search_start_ <= 1) return {};
  return std::string_view(href_).substr(search_start_, hash_start_ - search_start_);
}

std::string_view Url::hash() const {
  // Likewise, a bare "#" gives an empty hash.
  if (href_.size() - hash_start_ <= 1) return {};
  return std::string_view(href_).substr(hash_start_);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::optional<std::uint32_t> Url::ipv4() const {
  std::uint32_t v;
  // The number is not stored, so it is parsed again from the dotted hostname written by build().
  if (host_kind_ != HostKind::ipv4 || !parse_dotted_ipv4(hostname(), v)) return std::nullopt;
  return v;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const {
  std::string_view h = hostname();
  std::array<std::uint16_t, 8> pieces;
  // The brackets are stripped and the compressed text is parsed again into its eight pieces.
  if (host_kind_ != HostKind::ipv6 || h.size() < 2 ||
      !parse_ipv6(h.substr(1, h.size() - 2), pieces)) {
    return std::nullopt;
  }
  return pieces;
}

}  // namespace tavu::url
