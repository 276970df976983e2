// The opener plugin's checks on the paths it is asked to reveal; the reveal
// itself is framework/os's, shared with the download commands.
#pragma once

#include <string>
#include <vector>

#include "framework/core/result.hpp"

namespace tavu::plugins {

// Absolute paths of existing items only; then shows them selected in the file
// manager, or opens the folder of the first one. Waits for neither.
Result<void> reveal_items(const std::vector<std::string>& paths);

}  // namespace tavu::plugins
