/*
 * Decides which paths belong to one local conversation and removes them without leaving a root
 * folder. plan_conversation_removal validates the conversation and session ids and builds the full
 * list of candidate paths for the chosen engine. That list combines fixed names, Claude project
 * names derived from the working folder, directory listings and a bounded search for Codex rollout
 * files, and only then are its paths removed one by one through remove_within_root.
 * remove_within_root splits a path into names below its root, walks them with directory
 * descriptors that refuse links, and removes the final entry as a file or a tree, recording each
 * outcome in the shared RemovalReport.
 */
#include "src/local_data/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framework/os/paths.hpp"
#include "framework/text/utf8.hpp"
#include "src/local_data/anchored_fs.hpp"

namespace tavu::local_data {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
  // points for valid input: "aé" has 3 bytes but 2 characters.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string file_name(const Path& p) { return p.filename().native(); }

// Canonical form of an existing path, if it has one.
std::optional<std::string> canonical_text(const Path& p) {
  // realpath resolves every link and relative part and fails for a missing path; the buffer it
  // allocates is freed right after copying.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string s(r);
  std::free(r);
  return s;
}

// Each subdirectory on the same mount is opened with open_subdir and searched with depth - 1; at
// depth 0 only this folder's own entries are checked. With depth 4 from "sessions", files in
// sessions/a/b/c/d are found, but not those one level deeper.
void rollouts_in(int dirfd, const MountId& mount, const Path& folder, const std::string& suffix,
                 int depth, std::vector<Path>& plan) {
  for (auto& e : read_entries(dirfd)) {
    if (!text::is_valid_utf8(e.name)) continue;
    struct stat st;
    // fstatat does not follow links here, so a link counts as a non-directory and is judged only
    // by its name.
    if (::fstatat(dirfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Path p = join(folder, e.name);
    if (S_ISDIR(st.st_mode)) {
      if (depth <= 0) continue;
      UniqueFd sub(open_subdir(dirfd, e.name.c_str(), mount));
      if (sub.valid()) {
        rollouts_in(sub.get(), mount, p, suffix, depth - 1, plan);
        continue;
      }
      // A mount is not searched; like a link, it is judged by its name.
      if (errno != EXDEV) continue;
    }
    // Files, links and directories on other mounts reach this test; the name must start with
    // "rollout-" and end in the session suffix.
    if (starts_with(e.name, "rollout-") && ends_with(e.name, suffix)) plan.push_back(std::move(p));
  }
}

}  // namespace

bool is_local_conversation_id(std::string_view id) {
  // Example: "local-a" passes, while "local-" (6 bytes) and "local-a_b" fail.
  if (id.size() < 7 || id.size() > 80 || !starts_with(id, "local-")) return false;
  for (unsigned char c : id.substr(6)) {
    if (!ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

EngineKind engine_kind_for_model(std::string_view model) {
  if (model == "codex") return EngineKind::codex;
  if (model == "agy") return EngineKind::agy;
  if (model == "cursor") return EngineKind::cursor;
  if (model == "grok") return EngineKind::grok;
  if (model == "opencode") return EngineKind::opencode;
  return EngineKind::claude;
}

bool is_valid_session_id(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (unsigned char c : s) {
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Example: "/d/é x" becomes "-d---x": each of "/", "/", the two-byte "é" and the space turns into
// a single "-".
std::string mangle_project_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (ascii_alnum(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('-');
    // One "-" per character, whatever its length in bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

// Example: with data folder "/h/.local/share/app" and conv "local-1", the first name is
// "-h--local-share-app-byo-local-1-work"; the final filter drops any name not ending in
// "-local-1-work".
std::vector<std::string> claude_project_names(const Path& d, const std::string& conv) {
  Path work = join(join(join(d, "byo"), conv), "work");
  std::vector<std::string> names;
  names.push_back(mangle_project_name(display(work)));
  // The canonical form is taken only when the working folder is reached
  // through real folders below the data folder: through a link it would name
  // a folder somewhere else.
  std::optional<std::string> canon;
  if (open_dir_below(d.native(), work.native()).valid()) {
    // Only the data folder is canonicalised and the known tail joined back on, so the second name
    // differs only when the data folder's own path goes through links or relative parts.
    if (auto base = canonical_text(d)) canon = join(Path(*base), "byo/" + conv + "/work").native();
  }
  if (canon) {
    std::string second = mangle_project_name(text::lossy_utf8(*canon));
    // An identical canonical name is not added twice, so the same folder is never planned twice.
    if (second != names.front()) names.push_back(std::move(second));
  }
  std::string tail = "-" + conv + "-work";
  std::erase_if(names, [&](const std::string& n) { return !ends_with(n, tail); });
  return names;
}

std::vector<Path> claude_project_dirs_under(const Path& d, const std::string& conv,
                                            const Path& claude_home) {
  std::vector<Path> out;
  if (!is_local_conversation_id(conv)) return out;
  Path projects = join(claude_home, "projects");
  for (const auto& n : claude_project_names(d, conv)) out.push_back(join(projects, n));
  return out;
}

void find_codex_rollouts(const Path& folder, const std::string& session, int depth,
                         std::vector<Path>& plan, const Path& root) {
  // Without a root, O_NOFOLLOW guards only the last component; a folder that cannot be opened, or
  // whose mount cannot be read, adds nothing.
  UniqueFd fd =
      root.empty()
          ? UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
          : open_dir_below(root.native(), folder.native());
  MountId mount;
  if (!fd.valid() || !mount_of(fd.get(), nullptr, mount)) return;
  // For session "abc" the suffix is "-abc.jsonl": "rollout-X-abc.jsonl" matches, while
  // "rollout-X-xabc.jsonl" does not, because the dash belongs to the suffix.
  rollouts_in(fd.get(), mount, folder, "-" + session + ".jsonl", depth, plan);
}

void remove_within_root(const Path& root, const Path& path, RemovalReport& report) {
  BelowRoot below = split_below(root.native(), path.native());
  if (below.kind == BelowRoot::outside) {
    report.skipped.push_back("outside data dir: " + display(path));
    return;
  }
  if (below.kind == BelowRoot::unsafe) {
    report.skipped.push_back("unsafe path: " + display(path));
    return;
  }
  // Nothing is recorded for a path that cannot be reached or examined: it
  // does not exist, or something on the way to it is not a real directory.
  UniqueFd rootfd = open_root(root.native());
  // A root that cannot be opened records nothing, just like a missing path.
  if (!rootfd.valid()) return;
  const auto& names = below.names;
  // Every name except the last is opened as a descriptor chain from the root, so the final entry
  // is acted on relative to its parent.
  UniqueFd parent = open_dir_chain(rootfd.get(), names.data(), names.data() + names.size() - 1);
  if (!parent.valid()) return;
  const char* last = names.back().c_str();
  struct stat st;
  // A link in the last position is examined as itself, so it is unlinked rather than its target
  // removed.
  if (::fstatat(parent.get(), last, &st, AT_SYMLINK_NOFOLLOW) != 0) return;

  TreeRemoval done;
  if (S_ISDIR(st.st_mode)) {
    done = remove_tree(parent.get(), last);
  } else {
    done.error = unlink_entry(parent.get(), last);
    // If unlink_entry reports EISDIR, the entry is removed as a tree instead.
    if (done.error == EISDIR) done = remove_tree(parent.get(), last);
  }
  // rel is the path text from below.offset on, used in every note and in the removed list.
  std::string rel = text::lossy_utf8(std::string_view(path.native()).substr(below.offset));
  // An empty mount name means the path itself is the mount; other names are added below rel.
  for (const auto& m : done.mounts_left) {
    report.skipped.push_back((m.empty() ? rel : rel + "/" + text::lossy_utf8(m)) + ": " +
                             MOUNT_LEFT_ALONE);
  }
  if (done.error == ENOENT) return;  // removed by someone else meanwhile
  if (done.error != 0) {
    report.skipped.push_back(rel + ": " + os::os_error_text(done.error));
  } else if (done.mounts_left.empty()) {
    report.removed.push_back(std::move(rel));
  }
}

Result<RemovalReport> plan_conversation_removal(const Path& d, const std::string& conv,
                                                EngineKind engine, const std::string& session,
                                                const Path& claude_home) {
  if (!is_local_conversation_id(conv)) return fail(INVALID_CONVERSATION_ID);
  RemovalReport report;
  bool have_session = false;
  // An empty session is not an error here; engines other than Claude get their own note for it
  // after removal.
  if (!session.empty()) {
    have_session = is_valid_session_id(session);
    if (!have_session) {
      // The note gives only the id's length in characters, not the id itself.
      report.skipped.push_back("invalid engine session id (" + std::to_string(char_count(session)) +
                               " chars): engine transcript not removed");
    }
  }
  const std::string& s = session;

  // The whole plan is read before anything is removed, so names that depend
  // on the working folder are found while it still exists.
  std::vector<Path> plan;
  // The conversation's own byo and codex folders are planned for every engine, ahead of any
  // engine-specific paths.
  plan.push_back(join(join(d, "byo"), conv));
  plan.push_back(join(join(d, "codex"), conv));

  Path c = join(d, "claude-home");
  Path x = join(d, "codex-home");
  Path a = join(d, "agy/home/.gemini/antigravity-cli");
  Path u = join(d, "cursor/home/.cursor");
  switch (engine) {
    case EngineKind::claude:
      for (const auto& n : claude_project_names(d, conv))
        plan.push_back(join(join(c, "projects"), n));
      if (have_session) {
        plan.push_back(join(join(c, "file-history"), s));
        plan.push_back(join(join(c, "session-env"), s));
        plan.push_back(join(join(c, "debug"), s + ".txt"));
        std::string exact = s + ".json", prefix = s + "-";
        // Example for session "s1": "s1.json" and "s1-agent-2.json" match, while "s1.jsonl" and
        // "s10.json" do not.
        for (auto& e : list_dir_entries(join(c, "todos"), d)) {
          std::string n = file_name(e);
          if (ends_with(n, ".json") && (n == exact || starts_with(n, prefix))) plan.push_back(e);
        }
      }
      break;
    case EngineKind::codex:
      if (have_session) {
        find_codex_rollouts(join(x, "sessions"), s, 4, plan, d);
        find_codex_rollouts(join(x, "archived_sessions"), s, 4, plan, d);
      }
      break;
    case EngineKind::agy:
      if (have_session) {
        plan.push_back(join(join(a, "brain"), s));
        for (auto ext : {"db", "db-shm", "db-wal"}) {
          plan.push_back(join(join(a, "conversations"), s + "." + ext));
        }
        plan.push_back(join(join(a, "annotations"), s + ".pbtxt"));
      }
      break;
    case EngineKind::cursor:
      if (have_session) {
        // One candidate is planned per chats subfolder, whether or not it holds the session;
        // missing ones record nothing when removed.
        for (auto& f : list_subdirectories(join(u, "chats"), d)) plan.push_back(join(f, s));
        std::string prefix = s + ".";
        for (auto& p : list_subdirectories(join(u, "projects"), d)) {
          for (auto& e : list_dir_entries(join(p, "agent-transcripts"), d)) {
            std::string n = file_name(e);
            // Matches the bare session name or one followed by a dot, such as "s1.jsonl", but not
            // "s10".
            if (n == s || starts_with(n, prefix)) plan.push_back(e);
          }
        }
      }
      break;
    case EngineKind::grok:
      if (have_session) {
        for (auto& f : list_subdirectories(join(d, "grok/home/.grok/sessions"), d)) {
          plan.push_back(join(f, s));
        }
      }
      break;
    case EngineKind::opencode:
      break;
  }

  // Claude project folders in the user's Claude home use its projects folder as root, so their
  // removal cannot leave that folder.
  if (engine == EngineKind::claude) {
    Path projects = join(claude_home, "projects");
    for (const auto& p : claude_project_dirs_under(d, conv, claude_home)) {
      remove_within_root(projects, p, report);
    }
  }
  // The plan runs in its built order, starting with the byo folder.
  for (const auto& p : plan) remove_within_root(d, p, report);

  // A Claude conversation without a session gets no note here, and an invalid session was already
  // noted above.
  if (engine != EngineKind::claude && session.empty()) {
    report.skipped.push_back("no engine session id: engine transcript not identifiable");
  }
  if (engine == EngineKind::opencode) {
    report.skipped.push_back("opencode: session rows in shared opencode.db (TODO)");
  }
  return report;
}

}  // namespace tavu::local_data
