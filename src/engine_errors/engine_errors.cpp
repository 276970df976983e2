#include "src/engine_errors/engine_errors.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>

#include "framework/text/ascii.hpp"
#include "framework/text/utf8.hpp"

namespace tavu::engine_errors {

namespace {

constexpr std::string_view ID_MARK = "{id}";
constexpr int ENGINE_COUNT = static_cast<int>(std::size(SESSION_MISSING_PATTERNS));
static_assert(std::size(PROVIDER_WORDS) == std::size(SESSION_MISSING_PATTERNS));

// Index of the engine in the per-engine tables, or -1 for an unknown name.
int engine_index(std::string_view engine) {
  for (int e = 0; e < ENGINE_COUNT; ++e) {
    if (SESSION_MISSING_PATTERNS[e].engine == engine) return e;
  }
  return -1;
}

// What a phrase found on a line stands for. One automaton finds every phrase
// of every table in a single pass over a line; the bits say which tables hit.
constexpr uint32_t IRRELEVANT = 1u << 0;
constexpr uint32_t EXPIRED = 1u << 1;
constexpr uint32_t NOT_LOGGED_IN = 1u << 2;
constexpr uint32_t SIGN_IN_REQUIRED = 1u << 3;
constexpr uint32_t provider_bit(int e) { return 1u << (4 + e); }
constexpr uint32_t session_bit(int e) { return 1u << (4 + ENGINE_COUNT + e); }
// The prefix of an "{id}" entry: the full session rule then runs on that line.
constexpr uint32_t id_prefix_bit(int e) { return 1u << (4 + 2 * ENGINE_COUNT + e); }
static_assert(4 + 3 * ENGINE_COUNT <= 32);

// Aho-Corasick automaton over all table entries, as a full transition table
// on byte classes: bytes that occur in no entry share class 0, which always
// leads back to the root. An ASCII capital shares the class of its small
// letter, so ASCII text needs no lower-cased copy. States are stored
// pre-multiplied by the row width, which keeps the per-byte dependency chain
// to one add and one load.
class PhraseScanner {
 public:
  // Longest entry: occurrences never span more than this many bytes.
  size_t longest = 0;

  PhraseScanner() {
    std::vector<std::pair<std::string_view, uint32_t>> phrases;
    for (auto w : IRRELEVANT_WORDS) phrases.emplace_back(w, IRRELEVANT);
    for (auto p : EXPIRED_PHRASES) phrases.emplace_back(p, EXPIRED);
    for (auto p : NOT_LOGGED_IN_PHRASES) phrases.emplace_back(p, NOT_LOGGED_IN);
    for (auto p : SIGN_IN_REQUIRED_PHRASES) phrases.emplace_back(p, SIGN_IN_REQUIRED);
    for (int e = 0; e < ENGINE_COUNT; ++e) {
      for (auto w : PROVIDER_WORDS[e].entries) phrases.emplace_back(w, provider_bit(e));
      for (auto s : SESSION_MISSING_PATTERNS[e].entries) {
        auto mark = s.find(ID_MARK);
        if (mark == std::string_view::npos) {
          phrases.emplace_back(s, session_bit(e));
        } else {
          phrases.emplace_back(s.substr(0, mark), id_prefix_bit(e));
        }
      }
    }

    class_of_.fill(0);
    int classes = 1;
    for (auto& [p, bits] : phrases) {
      longest = std::max(longest, p.size());
      for (unsigned char c : p) {
        if (text::ascii_lower(static_cast<char>(c)) != static_cast<char>(c))
          std::abort();  // entries are lower case
        if (class_of_[c] == 0) class_of_[c] = static_cast<uint8_t>(classes++);
      }
    }
    if (classes > CLASS_SLOTS) std::abort();
    for (int c = 'A'; c <= 'Z'; ++c)
      class_of_[c] = class_of_[static_cast<unsigned char>(text::ascii_lower(static_cast<char>(c)))];

    // Trie.
    std::vector<std::array<int, CLASS_SLOTS>> child(1);
    child[0].fill(-1);
    std::vector<uint32_t> out(1, 0);
    for (auto& [p, bits] : phrases) {
      int s = 0;
      for (unsigned char c : p) {
        int k = class_of_[c];
        if (child[s][k] < 0) {
          child[s][k] = static_cast<int>(child.size());
          child.emplace_back().fill(-1);
          out.push_back(0);
        }
        s = child[s][k];
      }
      out[s] |= bits;
    }
    const size_t n = child.size();
    if (n * CLASS_SLOTS > 0x10000) std::abort();

    // Failure links folded into a full transition table, breadth first.
    std::vector<int> next(n * CLASS_SLOTS, 0);
    std::vector<int> fail(n, 0);
    std::deque<int> queue;
    for (int k = 1; k < CLASS_SLOTS; ++k) {
      int c = child[0][k];
      if (c >= 0) {
        next[k] = c;
        queue.push_back(c);
      }
    }
    while (!queue.empty()) {
      int s = queue.front();
      queue.pop_front();
      out[s] |= out[fail[s]];
      for (int k = 1; k < CLASS_SLOTS; ++k) {
        int c = child[s][k];
        int via_fail = next[fail[s] * CLASS_SLOTS + k];
        if (c >= 0) {
          fail[c] = via_fail;
          next[s * CLASS_SLOTS + k] = c;
          queue.push_back(c);
        } else {
          next[s * CLASS_SLOTS + k] = via_fail;
        }
      }
    }
    next_.resize(next.size());
    for (size_t i = 0; i < next.size(); ++i)
      next_[i] = static_cast<uint16_t>(next[i] * CLASS_SLOTS);
    out_ = std::move(out);
  }

  // The bits of every entry that occurs in the line.
  uint32_t scan(std::string_view line) const {
    uint32_t found = 0;
    uint32_t s = 0;
    for (unsigned char c : line) {
      s = next_[s + class_of_[c]];
      found |= out_[s / CLASS_SLOTS];
    }
    return found;
  }

  // Two lines at once: two independent chains keep the processor busy while
  // each waits for its table load.
  void scan2(std::string_view a, std::string_view b, uint32_t& found_a, uint32_t& found_b) const {
    const uint16_t* next = next_.data();
    const uint32_t* out = out_.data();
    const uint8_t* cls = class_of_.data();
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    const size_t common = std::min(a.size(), b.size());
    uint32_t sa = 0, sb = 0, fa = 0, fb = 0;
    for (size_t i = 0; i < common; ++i) {
      sa = next[sa + cls[pa[i]]];
      sb = next[sb + cls[pb[i]]];
      fa |= out[sa / CLASS_SLOTS];
      fb |= out[sb / CLASS_SLOTS];
    }
    for (size_t i = common; i < a.size(); ++i) {
      sa = next[sa + cls[pa[i]]];
      fa |= out[sa / CLASS_SLOTS];
    }
    for (size_t i = common; i < b.size(); ++i) {
      sb = next[sb + cls[pb[i]]];
      fb |= out[sb / CLASS_SLOTS];
    }
    found_a = fa;
    found_b = fb;
  }

 private:
  static constexpr int CLASS_SLOTS = 32;
  std::array<uint8_t, 256> class_of_;
  std::vector<uint16_t> next_;
  std::vector<uint32_t> out_;
};

// Lines at least this long are scanned as two halves.
constexpr size_t LONG_LINE = 512;

const PhraseScanner& scanner() {
  static const PhraseScanner s;
  return s;
}

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Appends text to out without the ESC "[" ... letter sequences. Byte-wise is
// exact on UTF-8: ESC, "[" and ASCII letters never occur inside a multi-byte
// character.
void append_stripped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, 0x1B, static_cast<size_t>(end - p));
    const char* esc = hit ? static_cast<const char*>(hit) : end;
    out.append(p, esc);
    if (esc == end) break;
    if (esc + 1 < end && esc[1] == '[') {
      const char* q = esc + 2;
      while (q < end && !is_ascii_letter(static_cast<unsigned char>(*q))) ++q;
      if (q == end) break;  // unterminated: dropped to the end
      p = q + 1;
    } else {
      // A lone ESC stays; what follows it is looked at afresh.
      out.push_back('\x1B');
      p = esc + 1;
    }
  }
}

uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

// Byte length of the first `limit` code points of valid UTF-8 (a code point
// is a byte that is not a continuation byte 10xxxxxx).
size_t prefix_bytes(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s.size();
  size_t count = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w = load8(s.data() + i);
    uint64_t continuation = w & ~(w << 1) & HIGH_BITS;
    size_t here = 8 - static_cast<size_t>(__builtin_popcountll(continuation));
    if (count + here > limit) break;
    count += here;
  }
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == limit) return i;
      ++count;
    }
  }
  return s.size();
}

bool all_ascii(std::string_view s) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) any |= load8(s.data() + i);
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & HIGH_BITS) == 0;
}

// The first MAX_ERROR_TEXT_CHARS code points of text, as well-formed UTF-8
// (ill-formed bytes, which a JSON string cannot carry, count as U+FFFD).
std::string_view take_text(std::string_view text, std::string& repaired, bool& ascii) {
  std::string_view taken = text.substr(0, prefix_bytes(text, MAX_ERROR_TEXT_CHARS));
  ascii = all_ascii(taken);
  if (ascii || tavu::text::is_valid_utf8(taken)) return taken;
  // A code point takes at most four bytes, and every ill-formed piece at
  // least one, so this much input covers the limit.
  repaired =
      tavu::text::lossy_utf8(text.substr(0, std::min(text.size(), 4 * MAX_ERROR_TEXT_CHARS)));
  return std::string_view(repaired).substr(0, prefix_bytes(repaired, MAX_ERROR_TEXT_CHARS));
}

// Default full lower-case mapping of the root locale, through ICU, so that
// context rules (final sigma) and one-to-many mappings hold.
void unicode_lower(std::string& s) {
  std::string lowered;
  lowered.reserve(s.size() + s.size() / 4 + 16);
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode err = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, err);
  // On the valid input given here ICU fails only when out of memory; the
  // text is then left as it is rather than guessed at.
  if (U_SUCCESS(err)) s.swap(lowered);
}

bool is_white_space(std::string_view s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    if (b[i] < 0x80) {
      // The ASCII members of White_Space: tab to carriage return, and space.
      if (b[i] != ' ' && (b[i] < 0x09 || b[i] > 0x0D)) return false;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(b, i, n, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
  }
  return true;
}

bool is_id_char(UChar32 c) {
  switch (c) {
    case '"':
    case '\'':
    case '-':
    case '.':
    case ':':
    case '_':
    case '`':
      return true;
    default:
      break;
  }
  if (c < 0) return false;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Calls f(line) for every line of text, in order.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t line_end = end;
    if (nl != std::string_view::npos && line_end > pos && text[line_end - 1] == '\r') --line_end;
    if (!f(text.substr(pos, line_end - pos))) return;
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view engine_error_label(EngineErrorClass c) {
  switch (c) {
    case EngineErrorClass::session_missing:
      return "session_missing";
    case EngineErrorClass::auth_expired:
      return "auth_expired";
    case EngineErrorClass::not_logged_in:
      return "not_logged_in";
  }
  return {};
}

std::string strip_csi_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_stripped(out, text);
  return out;
}

bool is_relevant_line(std::string_view line) {
  return std::none_of(std::begin(IRRELEVANT_WORDS), std::end(IRRELEVANT_WORDS),
                      [&](std::string_view w) { return contains(line, w); });
}

std::vector<std::string_view> filter_relevant_lines(std::string_view prepared) {
  std::vector<std::string_view> lines;
  for_each_line(prepared, [&](std::string_view line) {
    if (is_relevant_line(line)) lines.push_back(line);
    return true;
  });
  return lines;
}

bool matches_session_pattern(std::string_view line, std::string_view entry) {
  size_t mark = entry.find(ID_MARK);
  if (mark == std::string_view::npos) return contains(line, entry);
  std::string_view prefix = entry.substr(0, mark);
  std::string_view suffix = entry.substr(mark + ID_MARK.size());
  if (prefix.empty()) return false;  // no table entry has one; an empty search would not advance

  const auto* b = reinterpret_cast<const uint8_t*>(line.data());
  const int32_t n = static_cast<int32_t>(line.size());
  size_t from = 0;
  while (true) {
    size_t at = line.find(prefix, from);
    if (at == std::string_view::npos) return false;
    const size_t run_start = at + prefix.size();
    int32_t i = static_cast<int32_t>(run_start);
    while (i < n) {
      int32_t before = i;
      UChar32 c;
      U8_NEXT(b, i, n, c);
      if (!is_id_char(c)) {
        i = before;
        break;
      }
    }
    const size_t run_end = static_cast<size_t>(i);
    if (run_end > run_start && line.substr(run_end).starts_with(suffix)) return true;
    from = run_start;
  }
}

std::optional<EngineErrorClass> classify_engine_error(std::string_view engine,
                                                      std::string_view text) {
  std::string repaired;
  bool ascii = false;
  std::string_view taken = take_text(text, repaired, ascii);

  // ASCII text is matched without a lower-cased copy (the scanner folds ASCII
  // capitals); anything else is lower-cased as a whole first.
  std::string prepared;
  prepared.reserve(taken.size());
  append_stripped(prepared, taken);
  if (!ascii) unicode_lower(prepared);
  if (is_white_space(prepared)) return std::nullopt;

  const int e = engine_index(engine);
  const uint32_t session = e >= 0 ? session_bit(e) : 0;
  const uint32_t id_prefix = e >= 0 ? id_prefix_bit(e) : 0;
  const uint32_t provider = e >= 0 ? provider_bit(e) : 0;

  // One pass gathers what every phase needs; the phases' order then decides.
  bool session_missing = false, expired = false, not_logged_in = false, provider_sign_in = false;
  bool any_irrelevant = false, any_relevant = false;
  std::string lowered_line;
  auto take_line = [&](std::string_view line, uint32_t found) {
    if (found & IRRELEVANT) {
      any_irrelevant = true;
      return;
    }
    any_relevant = true;
    if (found & session) {
      session_missing = true;
    } else if (found & id_prefix) {
      if (ascii) {
        lowered_line.assign(line);
        text::ascii_lower_in_place(lowered_line);
        line = lowered_line;
      }
      for (auto entry : SESSION_MISSING_PATTERNS[e].entries) {
        if (entry.find(ID_MARK) != std::string_view::npos && matches_session_pattern(line, entry)) {
          session_missing = true;
          break;
        }
      }
    }
    expired |= (found & EXPIRED) != 0;
    not_logged_in |= (found & NOT_LOGGED_IN) != 0;
    provider_sign_in |= (found & SIGN_IN_REQUIRED) && (found & provider);
  };

  // Lines go through the scanner in pairs; a long line is cut into two
  // halves that overlap by the longest entry, so nothing is lost at the cut.
  const PhraseScanner& sc = scanner();
  std::string_view pending;
  bool has_pending = false;
  for_each_line(prepared, [&](std::string_view line) {
    uint32_t fa = 0, fb = 0;
    if (line.size() >= LONG_LINE) {
      size_t half = line.size() / 2;
      sc.scan2(line.substr(0, half + sc.longest - 1), line.substr(half), fa, fb);
      take_line(line, fa | fb);
    } else if (!has_pending) {
      pending = line;
      has_pending = true;
    } else {
      sc.scan2(pending, line, fa, fb);
      take_line(pending, fa);
      take_line(line, fb);
      has_pending = false;
    }
    return !session_missing;  // nothing outranks it
  });
  if (has_pending && !session_missing) take_line(pending, sc.scan(pending));

  if (session_missing) return EngineErrorClass::session_missing;
  if (expired) return EngineErrorClass::auth_expired;
  if (not_logged_in) return EngineErrorClass::not_logged_in;
  if (any_irrelevant || !any_relevant) return std::nullopt;
  if (provider_sign_in) return EngineErrorClass::not_logged_in;
  return std::nullopt;
}

}  // namespace tavu::engine_errors
