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

#include "framework/os/text.hpp"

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
// leads back to the root.
class PhraseScanner {
 public:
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
      for (unsigned char c : p) {
        if (class_of_[c] == 0) class_of_[c] = static_cast<uint8_t>(classes++);
      }
    }
    if (classes > CLASS_SLOTS) std::abort();

    // Trie.
    std::vector<std::array<int, CLASS_SLOTS>> child(1);
    child[0].fill(-1);
    out_.assign(1, 0);
    for (auto& [p, bits] : phrases) {
      int s = 0;
      for (unsigned char c : p) {
        int k = class_of_[c];
        if (child[s][k] < 0) {
          child[s][k] = static_cast<int>(child.size());
          child.emplace_back().fill(-1);
          out_.push_back(0);
        }
        s = child[s][k];
      }
      out_[s] |= bits;
    }
    if (child.size() > 0xFFFF) std::abort();

    // Failure links folded into a full transition table, breadth first.
    const size_t n = child.size();
    next_.assign(n * CLASS_SLOTS, 0);
    std::vector<int> fail(n, 0);
    std::deque<int> queue;
    for (int k = 1; k < CLASS_SLOTS; ++k) {
      int c = child[0][k];
      if (c >= 0) {
        next_[k] = static_cast<uint16_t>(c);
        queue.push_back(c);
      }
    }
    while (!queue.empty()) {
      int s = queue.front();
      queue.pop_front();
      out_[s] |= out_[fail[s]];
      for (int k = 1; k < CLASS_SLOTS; ++k) {
        int c = child[s][k];
        uint16_t via_fail = next_[fail[s] * CLASS_SLOTS + k];
        if (c >= 0) {
          fail[c] = via_fail;
          next_[s * CLASS_SLOTS + k] = static_cast<uint16_t>(c);
          queue.push_back(c);
        } else {
          next_[s * CLASS_SLOTS + k] = via_fail;
        }
      }
    }
  }

  // The bits of every phrase that occurs in the line.
  uint32_t scan(std::string_view line) const {
    const uint16_t* next = next_.data();
    const uint32_t* out = out_.data();
    const uint8_t* cls = class_of_.data();
    uint32_t found = 0;
    uint32_t s = 0;
    for (unsigned char c : line) {
      s = next[s * CLASS_SLOTS + cls[c]];
      found |= out[s];
    }
    return found;
  }

 private:
  static constexpr int CLASS_SLOTS = 32;
  std::array<uint8_t, 256> class_of_;
  std::vector<uint16_t> next_;
  std::vector<uint32_t> out_;
};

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

// Byte length of the first `limit` code points of valid UTF-8.
size_t prefix_bytes(std::string_view s, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == limit) return i;
      ++count;
    }
  }
  return s.size();
}

bool all_ascii(std::string_view s) {
  unsigned char any = 0;
  for (unsigned char c : s) any |= c;
  return any < 0x80;
}

// The first MAX_ERROR_TEXT_CHARS code points of text, as well-formed UTF-8
// (ill-formed bytes, which a JSON string cannot carry, count as U+FFFD).
std::string_view take_text(std::string_view text, std::string& repaired) {
  size_t cut = prefix_bytes(text, MAX_ERROR_TEXT_CHARS);
  std::string_view taken = text.substr(0, cut);
  if (all_ascii(taken) || os::is_valid_utf8(taken)) return taken;
  // A code point takes at most four bytes, and every ill-formed piece at
  // least one, so this much input covers the limit.
  repaired = os::lossy_utf8(text.substr(0, std::min(text.size(), 4 * MAX_ERROR_TEXT_CHARS)));
  return std::string_view(repaired).substr(0, prefix_bytes(repaired, MAX_ERROR_TEXT_CHARS));
}

// Default full lower-case mapping of the root locale, in place. ASCII-only
// text maps letter by letter; anything else goes through ICU so that context
// rules (final sigma) and one-to-many mappings hold.
void lower_case(std::string& s) {
  if (all_ascii(s)) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return;
  }
  std::string lowered;
  lowered.reserve(s.size() + s.size() / 4 + 16);
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode err = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())),
                            sink, nullptr, err);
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
    case '"': case '\'': case '-': case '.': case ':': case '_': case '`':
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
  std::string_view taken = take_text(text, repaired);

  std::string prepared;
  prepared.reserve(taken.size());
  append_stripped(prepared, taken);
  lower_case(prepared);
  if (is_white_space(prepared)) return std::nullopt;

  const int e = engine_index(engine);
  const uint32_t session = e >= 0 ? session_bit(e) : 0;
  const uint32_t id_prefix = e >= 0 ? id_prefix_bit(e) : 0;
  const uint32_t provider = e >= 0 ? provider_bit(e) : 0;

  // One pass gathers what every phase needs; the phases' order then decides.
  const PhraseScanner& sc = scanner();
  bool session_missing = false, expired = false, not_logged_in = false, provider_sign_in = false;
  bool any_irrelevant = false, any_relevant = false;
  for_each_line(prepared, [&](std::string_view line) {
    uint32_t found = sc.scan(line);
    if (found & IRRELEVANT) {
      any_irrelevant = true;
      return true;
    }
    any_relevant = true;
    if (found & session) {
      session_missing = true;
    } else if (found & id_prefix) {
      for (auto entry : SESSION_MISSING_PATTERNS[e].entries) {
        if (entry.find(ID_MARK) != std::string_view::npos &&
            matches_session_pattern(line, entry)) {
          session_missing = true;
          break;
        }
      }
    }
    if (session_missing) return false;  // nothing outranks it
    expired |= (found & EXPIRED) != 0;
    not_logged_in |= (found & NOT_LOGGED_IN) != 0;
    provider_sign_in |= (found & SIGN_IN_REQUIRED) && (found & provider);
    return true;
  });

  if (session_missing) return EngineErrorClass::session_missing;
  if (expired) return EngineErrorClass::auth_expired;
  if (not_logged_in) return EngineErrorClass::not_logged_in;
  if (any_irrelevant || !any_relevant) return std::nullopt;
  if (provider_sign_in) return EngineErrorClass::not_logged_in;
  return std::nullopt;
}

}  // namespace tavu::engine_errors
