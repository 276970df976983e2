// Where the local engines keep their data under the data folder, the guarded
// listings the removal code uses, the user's Claude folder, and the report
// that every deletion answers with.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"

namespace tavu::local_data {

using Path = std::filesystem::path;

// parent + "/" + name, without a separator when parent is empty or already
// ends in one; name is appended as written (it may hold several components).
Path join(const Path& parent, std::string_view name);

// A path's text for the page: ill-formed UTF-8 replaced by U+FFFD.
std::string display(const Path& p);

// The data folder: $XDG_DATA_HOME (or ~/.local/share) + the bundle identifier,
// or the resolver's error text.
Result<Path> app_data_dir(bridge::AppHandle& app);

// Every path that counts as local agent data, in a fixed order: 29 fixed
// candidates (existing or not) and the entries of three folders whose names
// mark them as engine databases.
std::vector<Path> local_data_paths(const Path& data_dir);

// The entries of a real directory (never a link), names that are not valid
// UTF-8 left out. With a root, every component of `folder` below it must be a
// real directory too; without one only `folder` itself is held to that.
std::vector<Path> list_dir_entries(const Path& folder, const Path& root = {});
// The same, narrowed to entries that are real directories.
std::vector<Path> list_subdirectories(const Path& folder, const Path& root = {});

// $HOME/.claude, or the relative ".claude" when HOME is unset or not UTF-8.
Path external_claude_dir();

struct RemovalReport {
  std::vector<std::string> removed;  // texts below the root, in removal order
  std::vector<std::string> skipped;  // notes, in the order they arose
};

// {"removed":[...],"skipped":[...]} in this key order.
bridge::Json report_json(const RemovalReport& report);

}  // namespace tavu::local_data
