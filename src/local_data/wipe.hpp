// Presence of any local agent data, and the wipe of all of it.
#pragma once

#include <string>
#include <vector>

#include "src/local_data/layout.hpp"

namespace tavu::local_data {

// True when any path of local_data_paths exists (a dangling link and an empty
// folder count). Nothing behind a link below the data folder is looked at.
bool any_local_data_present(const Path& data_dir);

// Removes the Claude project folders of every known local conversation, then
// every local data path.
RemovalReport wipe_local_data(const Path& data_dir, const std::vector<std::string>& convs,
                              const Path& claude_home);

}  // namespace tavu::local_data
