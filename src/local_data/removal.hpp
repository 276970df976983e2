// Removal of one local conversation's agent data, and the rules the full wipe
// shares with it: the conversation id, the Claude project folder names and the
// removal that never leaves its root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/result.hpp"
#include "src/local_data/layout.hpp"

namespace tavu::local_data {

inline constexpr const char* INVALID_CONVERSATION_ID = "geçersiz sohbet kimliği";
// The reason noted for a mount met by a removal: it is neither entered nor
// removed, so the folders holding it stay too.
inline constexpr const char* MOUNT_LEFT_ALONE = "mount point left alone";

// "local-" then 1 to 74 ASCII letters, digits or "-".
bool is_local_conversation_id(std::string_view id);

enum class EngineKind : std::uint8_t {
  claude = 0,
  codex = 1,
  agy = 2,
  cursor = 3,
  grok = 4,
  opencode = 5
};

// Exact names select an engine; anything else (empty included) is Claude Code.
EngineKind engine_kind_for_model(std::string_view model);

// Non-empty, at most 128 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_session_id(std::string_view s);

// Every character other than an ASCII letter or digit becomes one "-".
std::string mangle_project_name(std::string_view text);

// The Claude project folder names of a conversation's working folder: from
// its path as built and from its canonical form when that differs.
std::vector<std::string> claude_project_names(const Path& data_dir, const std::string& conv);

// claude_home/projects/<name> for each name; empty for an invalid id.
std::vector<Path> claude_project_dirs_under(const Path& data_dir, const std::string& conv,
                                            const Path& claude_home);

// Appends rollout files for the session found in `folder` and in real
// folders down to `depth` levels below it. Never enters a link or another
// mount; with a root, nothing on the way from the root to `folder` may be
// one either.
void find_codex_rollouts(const Path& folder, const std::string& session, int depth,
                         std::vector<Path>& plan, const Path& root = {});

// Removes `path` when it lies safely inside `root`, and records the outcome.
// Mounts at or below `path` are left as they are, each with a note; a mount
// on the way from `root` to `path` is never passed, and leaves no trace.
void remove_within_root(const Path& root, const Path& path, RemovalReport& report);

// Plans the conversation's data completely, then removes it.
Result<RemovalReport> plan_conversation_removal(const Path& data_dir, const std::string& conv,
                                                EngineKind engine, const std::string& session,
                                                const Path& claude_home);

}  // namespace tavu::local_data
