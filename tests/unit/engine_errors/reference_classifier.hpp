// A slow, literal classifier for differential checks of the fast one: works
// on code points, lower-cases through ICU's UTF-16 API, splits lines into a
// list and tries every table entry with a plain substring search per phase.
// It shares only the constant tables with the code under test.
#pragma once

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/text/utf8.hpp"
#include "src/engine_errors/engine_errors.hpp"

namespace tavu::engine_errors::reference {

// Runs the text through text::lossy_utf8 before walking it with next_code_point, so the walk only
// sees the lossy form; the length of the result is what classify compares with
// MAX_ERROR_TEXT_CHARS.
inline std::u32string decode(std::string_view text) {
  std::string valid = text::lossy_utf8(text);
  std::u32string cps;
  for (size_t i = 0; i < valid.size();) cps.push_back(text::next_code_point(valid, i));
  return cps;
}

inline std::string encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) text::append_utf8(out, c);
  return out;
}

// An ESC followed by '[' opens a sequence that runs up to and including the first ASCII letter,
// whatever lies between (digits, '~', '@', line feeds, non-ASCII). With no letter it swallows the
// rest of the text. An ESC not followed by '[' is kept, so ESC ESC [0m x yields ESC x.
inline std::u32string strip(const std::u32string& in) {
  std::u32string out;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == 0x1B && i + 1 < in.size() && in[i + 1] == U'[') {
      size_t j = i + 2;
      while (j < in.size() &&
             !((in[j] >= U'a' && in[j] <= U'z') || (in[j] >= U'A' && in[j] <= U'Z')))
        ++j;
      // If no letter was found, j equals the size and i becomes size + 1, which still ends the
      // loop because it tests i < size.
      i = j + 1;  // past the letter, or past the end
    } else {
      out.push_back(in[i]);
      ++i;
    }
  }
  return out;
}

// ICU's full lower-case mapping in the root locale can turn one code point into several, e.g. İ
// into i plus U+0307, so the UTF-8 length can change.
inline std::string lower(const std::string& utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Splits only at line feeds and drops one carriage return before each; a lone \r stays inside its
// line. A last line without a feed is kept only if non-empty, so "a\n" gives {"a"}, "\n" gives
// {""} and "" gives nothing.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(text[i]);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

inline bool has(const std::string& s, std::string_view w) { return s.find(w) != std::string::npos; }

// Id characters are the listed punctuation, any Alphabetic code point, or anything with a
// Numeric_Type, which takes in ½ and Arabic-Indic digits; spaces, '/', ',' and symbols end the id.
inline bool id_char(char32_t c) {
  return std::u32string_view(U"\"'-.:_`").find(c) != std::u32string_view::npos ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Entries without {id} are plain substrings. Otherwise each occurrence of the prefix is tried: the
// id run after it is taken greedily and never shortened, must hold at least one code point, and
// the suffix must follow at once. For "chat x chat y not found" the first "chat " fails because "
// chat" follows the run "x", and the second one matches.
inline bool session_match(const std::string& line, std::string_view entry) {
  size_t mark = entry.find("{id}");
  if (mark == std::string_view::npos) return has(line, entry);
  std::u32string l = decode(line);
  std::u32string prefix = decode(entry.substr(0, mark)), suffix = decode(entry.substr(mark + 4));
  // The next search starts after the current prefix, so overlapping occurrences of the prefix are
  // never tried.
  for (size_t at = l.find(prefix); at != std::u32string::npos;
       at = l.find(prefix, at + prefix.size())) {
    size_t k = at + prefix.size();
    while (k < l.size() && id_char(l[k])) ++k;
    if (k > at + prefix.size() && l.compare(k, suffix.size(), suffix) == 0) return true;
  }
  return false;
}

// The cut is applied to the decoded input before stripping and lower-casing, so colour sequences
// count against it and the case mapping cannot move a phrase across it.
inline std::optional<EngineErrorClass> classify(std::string_view engine, std::string_view text) {
  std::u32string cps = decode(text);
  if (cps.size() > MAX_ERROR_TEXT_CHARS) cps.resize(MAX_ERROR_TEXT_CHARS);
  std::string prepared = lower(encode(strip(cps)));

  // A text made only of Unicode White_Space after stripping, including the empty text, gets no
  // label.
  bool blank = true;
  for (char32_t c : decode(prepared)) blank = blank && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
  if (blank) return std::nullopt;

  // An engine with no table entry, compared exactly, leaves these spans empty, so it can never
  // match a session pattern or a provider word.
  std::span<const std::string_view> sessions, providers;
  for (auto& t : SESSION_MISSING_PATTERNS)
    if (t.engine == engine) sessions = t.entries;
  for (auto& t : PROVIDER_WORDS)
    if (t.engine == engine) providers = t.entries;

  // A line is dropped when any irrelevant word occurs as a substring of the lower-cased line.
  std::vector<std::string> relevant;
  for (auto& l : lines_of(prepared)) {
    bool ok = true;
    for (auto w : IRRELEVANT_WORDS) ok = ok && !has(l, w);
    if (ok) relevant.push_back(l);
  }
  auto any_of = [](const std::string& l, std::span<const std::string_view> words) {
    for (auto w : words)
      if (has(l, w)) return true;
    return false;
  };
  // Each phase scans every relevant line before the next phase starts, so an earlier phase wins
  // even when its line comes later in the text.
  for (auto& l : relevant)
    for (auto s : sessions)
      if (session_match(l, s)) return EngineErrorClass::session_missing;
  for (auto& l : relevant)
    if (any_of(l, EXPIRED_PHRASES)) return EngineErrorClass::auth_expired;
  for (auto& l : relevant)
    if (any_of(l, NOT_LOGGED_IN_PHRASES)) return EngineErrorClass::not_logged_in;
  // With no relevant lines the sign-in phase has nothing to scan; beyond that, an irrelevant word
  // anywhere in the prepared text, even on a dropped line, blocks this phase.
  if (relevant.empty()) return std::nullopt;
  for (auto w : IRRELEVANT_WORDS)
    if (has(prepared, w)) return std::nullopt;
  // The sign-in phrase and one of this engine's provider words must be on the same line.
  for (auto& l : relevant)
    if (any_of(l, SIGN_IN_REQUIRED_PHRASES) && any_of(l, providers))
      return EngineErrorClass::not_logged_in;
  return std::nullopt;
}

}  // namespace tavu::engine_errors::reference
