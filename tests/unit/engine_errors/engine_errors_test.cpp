#include "src/engine_errors/engine_errors.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>

#include "tests/unit/engine_errors/reference_classifier.hpp"

namespace tavu::engine_errors {
namespace {

constexpr const char* NONE = nullptr;
const std::string ESC = "\x1b";

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

struct Case {
  std::string engine;
  std::string text;
  const char* expected;  // label, or NONE
};

void PrintTo(const Case& c, std::ostream* os) {
  std::string shown = c.text.size() > 120 ? c.text.substr(0, 120) + "..." : c.text;
  *os << "engine=\"" << c.engine << "\" text=\"" << testing::PrintToString(shown) << "\"";
}

class Classify : public testing::TestWithParam<Case> {};

TEST_P(Classify, AnswersTheExpectedLabel) {
  const Case& c = GetParam();
  auto got = classify_engine_error(c.engine, c.text);
  EXPECT_EQ(got, reference::classify(c.engine, c.text)) << "the literal classifier disagrees";
  if (c.expected == NONE) {
    EXPECT_FALSE(got.has_value()) << "got " << engine_error_label(*got);
  } else {
    ASSERT_TRUE(got.has_value()) << "expected " << c.expected;
    EXPECT_EQ(engine_error_label(*got), c.expected);
  }
}

// A phrase placed so that it ends at code point `end` of the text; `unit` pads
// the front (any character that cannot start or end a phrase).
std::string phrase_ending_at(size_t end, std::string_view unit, std::string_view phrase) {
  return repeat(unit, end - phrase.size()) + std::string(phrase);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Classify,
    testing::Values(
        // Phase A: session entries and the id rule.
        Case{"claude", "Error: No conversation found with session ID: 4f2c-9a", "session_missing"},
        Case{"cursor", "Session 'a1b2-c3' not found", "session_missing"},
        Case{"cursor", "Session a1 b2 not found", NONE}, Case{"cursor", "session not found", NONE},
        Case{"grok", "session not found", "session_missing"},
        Case{"opencode", "session not found", "session_missing"},
        Case{"cursor", "session  not found", NONE},
        Case{"cursor", "session session 7 not found", "session_missing"},
        Case{"cursor", "Chat \"x`y:z_w.\" not found", "session_missing"},
        Case{"cursor", "session a/b not found", NONE},
        Case{"cursor", "session a,b not found", NONE},
        Case{"cursor", "session\u00A0x not found",
             NONE},  // no-break space is not the prefix's space
        Case{"cursor", "session ağaç-7 not found", "session_missing"},        // Unicode letters
        Case{"cursor", "session \u0663\u0664 not found", "session_missing"},  // Arabic-Indic digits
        Case{"cursor", "session \u00BD not found",
             "session_missing"},                               // Numeric, not a decimal digit
        Case{"cursor", "session \U0001F600 not found", NONE},  // a symbol ends the id
        Case{"agy", "Conversation abc-123 not found.", "session_missing"},
        Case{"agy", "unknown conversation", "session_missing"},
        Case{"codex", "ERROR: thread not found", "session_missing"},
        Case{"codex", "no rollout found for conversation id 1", "session_missing"},
        Case{"claude", "thread not found", NONE},  // another engine's entry
        // Engine names are compared exactly.
        Case{"Claude", "No conversation found with session ID: 4f2c", NONE},
        Case{"Claude", "Not logged in", "not_logged_in"},
        Case{"claude ", "No conversation found with session ID: 4f2c", NONE},
        Case{"", "token expired", "auth_expired"},
        Case{"Claude", "anthropic: invalid api key", NONE},  // no provider words
        // Phase order decides, not line order.
        Case{"claude", "Not logged in\na\nb\nc\nOAuth token has expired", "auth_expired"},
        Case{"claude", "token expired\nnot logged in\nNo conversation found with session id x",
             "session_missing"},
        Case{"claude", "NOT LOGGED IN", "not_logged_in"},
        // Irrelevant lines and the guard.
        Case{"claude", "token has expired (mcp)", NONE},
        Case{"claude", "Tool failed: token has expired", NONE},
        Case{"claude", "QUODRIX: token has expired", NONE},
        Case{"claude", "bearer_token_env_var token expired", NONE},
        Case{"claude", "mcp: token expired\nplease log in", "not_logged_in"},
        Case{"grok", "session not found (tool: read)", NONE},
        Case{"claude", "anthropic: invalid api key", "not_logged_in"},
        Case{"claude", "anthropic: invalid api key\ntool call failed", NONE},
        Case{"claude", "mcp\nmcp", NONE},
        Case{"claude", "invalid api key\nanthropic", NONE},  // phrase and word on different lines
        Case{"codex", "anthropic: invalid api key", NONE},   // another engine's word
        Case{"opencode", "AI_APICallError: Unauthenticated", "not_logged_in"},
        Case{"codex", "401: not authenticated", NONE},
        Case{"codex", "openai: not authenticated", "not_logged_in"},
        Case{"grok", "api.X.AI: login required", "not_logged_in"},
        Case{"grok", "xAI says: no credentials", "not_logged_in"},
        // Colour sequences.
        Case{"claude", ESC + "[31mToken expired" + ESC + "[0m", "auth_expired"},
        Case{"claude", "token " + ESC + "[1mexpired", "auth_expired"},
        Case{"claude", "tok" + ESC + "[38;5;196men expired", "auth_expired"},
        Case{"claude", ESC + "[1token expired", NONE},        // the t ends the sequence
        Case{"claude", "token ex" + ESC + "[1~pired", NONE},  // ~ does not end it; the p does
        Case{"claude", ESC + "]0;x\atoken expired", "auth_expired"},
        Case{"claude", "token" + ESC + "[0\nm expired", "auth_expired"},  // a line feed inside
        // Case mapping: root locale, full mapping.
        Case{"claude", "NOT LOGGED İN", NONE},  // İ becomes i + U+0307
        Case{"claude", "not logged ın", NONE},  // dotless ı stays
        Case{"claude", "TOKEN EXPİRED", NONE},
        Case{"claude", "TO\u212AEN EXPIRED", "auth_expired"},  // Kelvin sign lower-cases to k
        Case{"cursor", "SESSION İD NOT FOUND", NONE},          // the combining dot ends the id
        Case{"cursor", "SESSION ΟΔΟΣ NOT FOUND", "session_missing"},
        // Blank texts.
        Case{"claude", "", NONE}, Case{"claude", "  \n\t\r\n", NONE},
        Case{"claude", ESC + "[0m\n", NONE}, Case{"claude", "\u00A0\u2003\u3000\n", NONE},
        // Lines.
        Case{"claude", "token has\nexpired", NONE},
        Case{"claude", "x\r\ntoken expired\r\n", "auth_expired"},
        Case{"cursor", "session 7 not found\r\n", "session_missing"},
        Case{"claude", "token\rexpired", NONE},
        Case{"claude", "\n\n\ntoken expired", "auth_expired"},
        // Ill-formed bytes count as one replacement character each.
        Case{"claude",
             "token\xFF"
             "expired",
             NONE},
        Case{"claude", "\xC3\xFF token expired", "auth_expired"},
        // The cut counts code points of the text as received.
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS, "x", "token expired"),
             "auth_expired"},
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS + 1, "x", "token expired"), NONE},
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS + 1, "x", "token expired\n"),
             "auth_expired"},
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS, "ğ", "token expired"),
             "auth_expired"},
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS, "\U0001F600", "token expired"),
             "auth_expired"},
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS + 1, "\U0001F600", "token expired"),
             NONE},
        Case{"claude", phrase_ending_at(MAX_ERROR_TEXT_CHARS, "\xFF", "token expired"),
             "auth_expired"},
        // Colour sequences count towards the cut: 4 code points each.
        Case{"claude", repeat(ESC + "[0m", 4997) + "token expired", NONE},
        Case{"claude", repeat(ESC + "[0m", 4996) + "token expired", "auth_expired"},
        // A text far longer than the cut, with the phrase only beyond it.
        Case{"claude", repeat("retrying\n", 5000) + "token expired", NONE}));

TEST(StripCsiSequences, DropsSequencesUpToTheFirstAsciiLetter) {
  EXPECT_EQ(strip_csi_sequences(ESC + "[31mred" + ESC + "[0m"), "red");
  EXPECT_EQ(strip_csi_sequences("abc" + ESC + "[12;3"), "abc");   // unterminated: to the end
  EXPECT_EQ(strip_csi_sequences("a" + ESC), "a" + ESC);           // trailing ESC stays
  EXPECT_EQ(strip_csi_sequences(ESC + ESC + "[0mx"), ESC + "x");  // second ESC opens the sequence
  EXPECT_EQ(strip_csi_sequences(ESC + "]0;t\a"), ESC + "]0;t\a");
  EXPECT_EQ(strip_csi_sequences(ESC + "[2~@ç\nZok"), "ok");  // ~, @, non-ASCII, LF all inside
  EXPECT_EQ(strip_csi_sequences(ESC + "["), "");
}

TEST(MatchesSessionPattern, TakesTheWholeRunAndTriesLaterPrefixes) {
  EXPECT_TRUE(matches_session_pattern("session 7 not found", "session {id} not found"));
  EXPECT_FALSE(matches_session_pattern("session 7-not found", "session {id} not found"));
  // The run never gives characters back to the suffix.
  EXPECT_FALSE(matches_session_pattern("chat a-b- not found", "chat {id}- not found"));
  EXPECT_TRUE(matches_session_pattern("chat x chat y not found", "chat {id} not found"));
  EXPECT_TRUE(matches_session_pattern("session 9 not found", "session {id} not found"));
  EXPECT_FALSE(matches_session_pattern("sessions 9 not found", "session {id} not found"));
  EXPECT_TRUE(matches_session_pattern("a session not found", "session not found"));
  EXPECT_FALSE(matches_session_pattern("session 9 not fou", "session {id} not found"));
  EXPECT_FALSE(matches_session_pattern("session \xFF not found", "session {id} not found"));
}

TEST(RelevantLines, SplitsAtLineFeedsAndDropsLinesWithIrrelevantWords) {
  auto lines = filter_relevant_lines("a\r\nmcp x\n\nb\rc\ntools\nlast\n");
  std::vector<std::string_view> want{"a", "", "b\rc", "last"};
  EXPECT_EQ(lines, want);
  EXPECT_TRUE(filter_relevant_lines("").empty());
  EXPECT_EQ(filter_relevant_lines("\n"), std::vector<std::string_view>{""});
  EXPECT_FALSE(is_relevant_line("bearer_token_env_var"));
  EXPECT_FALSE(is_relevant_line("the quodrix app"));
  EXPECT_TRUE(is_relevant_line("m c p"));
}

// Long lines: a phrase anywhere in a line of any length is seen, wherever the
// line would be cut for faster scanning. Checked with the longest entry and a
// short filter word, at every position around the middle and the ends.
TEST(Classify, SeesPhrasesAnywhereInLongLines) {
  const std::string longest(EXPIRED_PHRASES[8]);
  for (size_t len : {200, 511, 512, 513, 777, 1000, 4097, 19990}) {
    std::vector<size_t> starts;
    for (size_t p = 0; p < 70; ++p) starts.push_back(p);
    for (size_t p = len / 2 - 70; p < len / 2 + 10; ++p) starts.push_back(p);
    for (size_t p = len - longest.size() - 10; p <= len - longest.size(); ++p) starts.push_back(p);
    for (size_t at : starts) {
      std::string line(len, 'x');
      line.replace(at, longest.size(), longest);
      ASSERT_EQ(classify_engine_error("claude", "a\n" + line + "\nb"),
                EngineErrorClass::auth_expired)
          << "length " << len << ", phrase at " << at;
      std::string guarded = line;
      guarded.replace(at + longest.size() - 3, 3, "MCP");
      ASSERT_EQ(classify_engine_error("claude", guarded + "\n"), std::nullopt)
          << "length " << len << ", filter word at " << at + longest.size() - 3;
    }
  }
}

// The fast classifier against the literal one, on texts built from pieces
// that sit near the edges: phrases in mixed case, ids, colour sequences,
// line breaks, case-mapping traps and ill-formed bytes.
TEST(Classify, AgreesWithTheLiteralClassifierOnGeneratedTexts) {
  std::vector<std::string> pieces;
  auto add_cased = [&](std::string_view p) {
    std::string s(p);
    pieces.push_back(s);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    pieces.push_back(s);
  };
  for (auto p : EXPIRED_PHRASES) add_cased(p);
  for (auto p : NOT_LOGGED_IN_PHRASES) add_cased(p);
  for (auto p : SIGN_IN_REQUIRED_PHRASES) add_cased(p);
  for (auto p : IRRELEVANT_WORDS) add_cased(p);
  for (auto& t : PROVIDER_WORDS)
    for (auto w : t.entries) add_cased(w);
  for (auto& t : SESSION_MISSING_PATTERNS)
    for (auto w : t.entries) {
      std::string s(w);
      if (auto m = s.find("{id}"); m != std::string::npos) {
        pieces.push_back(s.substr(0, m));
        pieces.push_back(s.substr(m + 4));
        for (auto id : {"7", "a-b", "'x'", "", " ", "İ", "\u00BD", "ΣΑΣ", "x/y"})
          pieces.push_back(s.substr(0, m) + id + s.substr(m + 4));
      } else {
        add_cased(s);
      }
    }
  for (const char* p :
       {"token",      "expired", "session ", " not found", "tok",     "en ",      " ",
        "  ",         "\n",      "\r\n",     "\r",         "\t",      "\x1b[31m", "\x1b[0m",
        "\x1b[1",     "\x1b[",   "\x1b",     "\x1b]0;",    "\x1b[2~", "İ",        "ı",
        "I",          "Σ",       "\u212A",   "\u0307",     "\u00A0",  "\u2028",   "\u0085",
        "\U0001F600", "\xFF",    "\xC3",     "\xE2\x82",   "ğ",       "7",        ":",
        "'",          "/",       "x.ai",     "X.AI"})
    pieces.push_back(p);
  pieces.push_back(repeat("x", 300));  // some lines long enough to be scanned in halves
  pieces.push_back(repeat("ab ", 90));
  const std::string engines[] = {"claude", "codex",    "agy",    "cursor",
                                 "grok",   "opencode", "Claude", ""};

  std::mt19937 rng(20261213);
  int labelled = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    const std::string& engine = engines[rng() % std::size(engines)];
    auto fast = classify_engine_error(engine, text);
    auto slow = reference::classify(engine, text);
    labelled += slow.has_value();
    ASSERT_EQ(fast, slow) << "engine=" << engine << " text=" << testing::PrintToString(text);
  }
  // The pieces must produce labels often enough for the comparison to mean something.
  EXPECT_GT(labelled, 2000);
}

}  // namespace
}  // namespace tavu::engine_errors
