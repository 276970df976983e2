// Classifies the error output of a local AI engine into the three failures the
// page reacts to (lost session, expired sign-in, no sign-in), by fixed English
// phrases matched against a lower-cased, colour-free copy of the text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::engine_errors {

enum class EngineErrorClass { session_missing, auth_expired, not_logged_in };

// The label the page receives: "session_missing", "auth_expired" or "not_logged_in".
std::string_view engine_error_label(EngineErrorClass c);

// Only this many code points of a text are looked at, colour sequences included.
inline constexpr std::size_t MAX_ERROR_TEXT_CHARS = 20'000;

// An engine name with its entries of a per-engine table.
struct EngineEntries {
  std::string_view engine;
  std::span<const std::string_view> entries;
};

namespace tables {
inline constexpr std::string_view CLAUDE_SESSION[] = {"no conversation found with session id"};
inline constexpr std::string_view CODEX_SESSION[] = {
    "no rollout found for thread id", "no rollout found for conversation id",
    "no saved session found with id", "thread not found"};
inline constexpr std::string_view AGY_SESSION[] = {"unknown conversation",
                                                   "conversation {id} not found"};
inline constexpr std::string_view CURSOR_SESSION[] = {"session {id} not found",
                                                      "chat {id} not found"};
inline constexpr std::string_view GROK_SESSION[] = {"session not found", "unknown session",
                                                    "session does not exist"};
inline constexpr std::string_view OPENCODE_SESSION[] = {"session not found", "invalid session id"};

inline constexpr std::string_view CLAUDE_WORDS[] = {"claude", "anthropic", "/login"};
inline constexpr std::string_view CODEX_WORDS[] = {"codex", "chatgpt", "openai"};
inline constexpr std::string_view AGY_WORDS[] = {"antigravity", "agy", "gemini", "google"};
inline constexpr std::string_view CURSOR_WORDS[] = {"cursor"};
// The second word is the bare web domain of the company behind Grok.
inline constexpr std::string_view GROK_WORDS[] = {"grok", "x.ai", "xai"};
inline constexpr std::string_view OPENCODE_WORDS[] = {"opencode", "apicallerror", "provider"};
}  // namespace tables

// Entries holding "{id}" are patterns (see matches_session_pattern).
inline constexpr EngineEntries SESSION_MISSING_PATTERNS[] = {
    {"claude", tables::CLAUDE_SESSION}, {"codex", tables::CODEX_SESSION},
    {"agy", tables::AGY_SESSION},       {"cursor", tables::CURSOR_SESSION},
    {"grok", tables::GROK_SESSION},     {"opencode", tables::OPENCODE_SESSION},
};

inline constexpr std::string_view EXPIRED_PHRASES[] = {
    "access token could not be refreshed",
    "authentication session could not be refreshed",
    "refresh token has expired",
    "refresh token was already used",
    "refresh token was revoked",
    "refresh_token_reused",
    "refresh_token_expired",
    "invalid_grant",
    "you have since logged out or signed in to another account",
    "please log out and sign in again",
    "please sign in again",
    "please reauthenticate",
    "please re-authenticate",
    "oauth token has expired",
    "token has expired",
    "token is expired",
    "token expired",
    "token was revoked",
    "token has been revoked",
    "session expired",
    "login expired",
    "credentials have expired",
    "api key has expired",
};

inline constexpr std::string_view NOT_LOGGED_IN_PHRASES[] = {
    "not logged in",
    "not signed in",
    "please run /login",
    "please log in",
    "please login",
    "sign in with chatgpt",
    "chatgpt authentication required",
    "token data is not available",
    "auth is missing",
    "auth tokens are missing",
    "auth does not expose",
};

// These answer only together with a provider word of the engine on the same line.
inline constexpr std::string_view SIGN_IN_REQUIRED_PHRASES[] = {
    "login required", "not authenticated", "unauthenticated", "no credentials", "invalid api key",
};

inline constexpr EngineEntries PROVIDER_WORDS[] = {
    {"claude", tables::CLAUDE_WORDS}, {"codex", tables::CODEX_WORDS},
    {"agy", tables::AGY_WORDS},       {"cursor", tables::CURSOR_WORDS},
    {"grok", tables::GROK_WORDS},     {"opencode", tables::OPENCODE_WORDS},
};

// A line holding one of these is about tools or about this program, not about
// the engine's own state.
inline constexpr std::string_view IRRELEVANT_WORDS[] = {
    "mcp",
    "quodrix",  // product name
    "quodrix",  // display name, lower-cased
    "bearer_token_env_var",
    "tool",
};

// The answer for one engine name and its error output; nullopt when the text
// reports none of the known failures. The engine name must match exactly.
std::optional<EngineErrorClass> classify_engine_error(std::string_view engine,
                                                      std::string_view text);

// text without the control sequences that start with ESC "[" and run up to
// and including the first ASCII letter (to the end when none follows).
std::string strip_csi_sequences(std::string_view text);

// True when the line holds none of the IRRELEVANT_WORDS.
bool is_relevant_line(std::string_view line);

// The relevant lines of a prepared text, in order, as slices of it. Lines end
// at a line feed; a carriage return right before it is dropped with it.
std::vector<std::string_view> filter_relevant_lines(std::string_view prepared);

// Whether a (lower-cased) line matches one session entry. An entry with
// "{id}" needs, after its prefix, a non-empty run of id characters followed
// directly by its suffix.
bool matches_session_pattern(std::string_view line, std::string_view entry);

}  // namespace tavu::engine_errors
