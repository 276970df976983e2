/*
 * Maps the data folder to the paths each local engine writes, and lists folders without following
 * links. local_data_paths builds a fixed list of candidate paths, then adds the matching entries
 * of three engine folders. Those folders are listed through list_dir_entries with the data folder
 * as root, so every component between the root and the folder must be a real directory.
 * list_subdirectories also reads the listed folder's mount and passes it to is_real_dir for each
 * entry. Paths are plain strings joined with "/", and text meant for the page goes through
 * lossy_utf8.
 */
#include "src/local_data/layout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "framework/os/paths.hpp"
#include "framework/text/utf8.hpp"
#include "src/local_data/anchored_fs.hpp"

namespace tavu::local_data {

Path join(const Path& parent, std::string_view name) {
  std::string s = parent.native();
  if (!s.empty() && s.back() != '/') s.push_back('/');
  s.append(name);
  return Path(std::move(s));
}

std::string display(const Path& p) { return text::lossy_utf8(p.native()); }

Result<Path> app_data_dir(bridge::AppHandle& app) { return app.app_data_dir(); }

namespace {

// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Opens a folder for listing: below the root when one is given, else the
// folder itself without following a final link.
UniqueFd open_for_listing(const Path& folder, const Path& root) {
  // With a root, open_dir_below checks the whole chain; without one, O_NOFOLLOW guards only the
  // last component, and an empty path opens the current directory.
  if (!root.empty()) return open_dir_below(root.native(), folder.native());
  const std::string& f = folder.native();
  return UniqueFd(
      ::open(f.empty() ? "." : f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

template <class Pred>
void add_matching(std::vector<Path>& out, const Path& folder, const Path& root, Pred pred) {
  for (auto& p : list_dir_entries(folder, root)) {
    // Only the file name is tested. For example, "state_5.sqlite-wal" matches the codex-home
    // predicate as well as "state_5.sqlite", because ".sqlite" may occur anywhere in the name.
    if (pred(p.filename().native())) out.push_back(std::move(p));
  }
}

}  // namespace

std::vector<Path> local_data_paths(const Path& d) {
  std::vector<Path> out;
  // The reserve is only a capacity hint above the fixed count; matched database entries can push
  // the size past it.
  out.reserve(40);
  out.push_back(join(d, "byo"));
  out.push_back(join(d, "codex"));

  Path c = join(d, "claude-home");
  for (auto n : {"projects", "file-history", "session-env", "todos", "debug", "shell-snapshots",
                 "sessions", "paste-cache", "history.jsonl"}) {
    out.push_back(join(c, n));
  }

  Path x = join(d, "codex-home");
  for (auto n : {"sessions", "archived_sessions", "history.jsonl", "log"})
    out.push_back(join(x, n));
  add_matching(out, x, d, [](const std::string& n) {
    return (starts_with(n, "state_") || starts_with(n, "logs_")) &&
           n.find(".sqlite") != std::string::npos;
  });

  Path a = join(d, "agy/home/.gemini/antigravity-cli");
  for (auto n : {"brain", "conversations", "annotations", "implicit", "jetbox_summaries_proto.pb",
                 "cache/last_conversations.json"}) {
    out.push_back(join(a, n));
  }
  // A prefix match also catches sibling files such as "conversation_summaries.db-wal".
  add_matching(out, a, d,
               [](const std::string& n) { return starts_with(n, "conversation_summaries.db"); });

  Path u = join(d, "cursor/home/.cursor");
  out.push_back(join(u, "chats"));
  out.push_back(join(u, "projects"));

  Path g = join(d, "grok/home/.grok");
  out.push_back(join(g, "sessions"));
  out.push_back(join(g, "logs"));

  Path o = join(d, "opencode/xdg/data/opencode");
  for (auto n : {"storage", "snapshot", "log"}) out.push_back(join(o, n));
  // As with the other engines, "opencode.db" siblings like "opencode.db-shm" are caught by the
  // prefix.
  add_matching(out, o, d, [](const std::string& n) { return starts_with(n, "opencode.db"); });

  out.push_back(join(d, "opencode/xdg/state/opencode/prompt-history.jsonl"));
  return out;
}

std::vector<Path> list_dir_entries(const Path& folder, const Path& root) {
  std::vector<Path> out;
  UniqueFd fd = open_for_listing(folder, root);
  // A folder that is missing, is a link, or is reached through a non-directory gives an empty
  // list, not an error.
  if (!fd.valid()) return out;
  for (auto& e : read_entries(fd.get())) {
    // Names that are not valid UTF-8 are dropped, so such entries never appear in any plan built
    // from these listings.
    if (!text::is_valid_utf8(e.name)) continue;
    out.push_back(join(folder, e.name));
  }
  return out;
}

std::vector<Path> list_subdirectories(const Path& folder, const Path& root) {
  std::vector<Path> out;
  UniqueFd fd = open_for_listing(folder, root);
  if (!fd.valid()) return out;
  MountId mount;
  // The folder's mount is read once and passed to every is_real_dir check; if it cannot be read,
  // the result is empty.
  if (!mount_of(fd.get(), nullptr, mount)) return out;
  for (auto& e : read_entries(fd.get())) {
    if (!text::is_valid_utf8(e.name)) continue;
    if (!is_real_dir(fd.get(), e.name.c_str(), mount)) continue;
    out.push_back(join(folder, e.name));
  }
  return out;
}

Path external_claude_dir() {
  auto home = os::home_dir();
  Path base;
  if (home && text::is_valid_utf8(home->native())) base = *home;
  return join(base, ".claude");
}

bridge::Json report_json(const RemovalReport& report) {
  bridge::Json j = bridge::Json::object();
  j["removed"] = report.removed;
  j["skipped"] = report.skipped;
  return j;
}

}  // namespace tavu::local_data
