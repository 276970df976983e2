/*
 * Reports whether any local agent data exists and removes all of it, using the same path list and
 * root-anchored walks as single-conversation removal.
 */
#include "src/local_data/wipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "framework/text/utf8.hpp"
#include "src/local_data/anchored_fs.hpp"
#include "src/local_data/removal.hpp"

namespace tavu::local_data {

bool any_local_data_present(const Path& d) {
  UniqueFd root = open_root(d.native());
  // A data folder that cannot be opened means no data.
  if (!root.valid()) return false;
  for (const auto& p : local_data_paths(d)) {
    BelowRoot below = split_below(d.native(), p.native());
    // Paths that split_below does not class as inside are passed over, with no note.
    if (below.kind != BelowRoot::inside) continue;
    const auto& n = below.names;
    UniqueFd parent = open_dir_chain(root.get(), n.data(), n.data() + n.size() - 1);
    if (!parent.valid()) continue;
    struct stat st;
    // The final name only has to exist, whatever its type.
    if (::fstatat(parent.get(), n.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  }
  return false;
}

RemovalReport wipe_local_data(const Path& d, const std::vector<std::string>& convs,
                              const Path& claude_home) {
  RemovalReport report;

  // The ids come from the page and from the folders under "byo", which are
  // read before "byo" goes.
  std::vector<std::string> ids;
  // Ids from the page are kept only if valid; invalid ones are dropped silently.
  for (const auto& c : convs) {
    if (is_local_conversation_id(c)) ids.push_back(c);
  }
  for (const auto& f : list_subdirectories(join(d, "byo"), d)) {
    std::string name = f.filename().native();
    if (text::is_valid_utf8(name) && is_local_conversation_id(name)) ids.push_back(std::move(name));
  }
  // Sorting and then unique means an id both sent by the page and found under byo is handled once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  Path projects = join(claude_home, "projects");
  // Project folders go first because their names are derived from byo/<id>/work, which the loop
  // below removes.
  for (const auto& id : ids) {
    for (const auto& p : claude_project_dirs_under(d, id, claude_home)) {
      remove_within_root(projects, p, report);
    }
  }
  for (const auto& p : local_data_paths(d)) remove_within_root(d, p, report);
  return report;
}

}  // namespace tavu::local_data
