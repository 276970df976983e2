// The system opener, for other modules too. Both block: call them on the
// blocking pool.
#pragma once

#include <string>
#include <vector>

#include "framework/core/result.hpp"

namespace tavu::plugins {

// Hands the address to the default handler of its scheme.
Result<void> launch_default_for_uri(const std::string& uri);

// Shows the items selected in the file manager; without one, opens the folder
// of the first item.
Result<void> reveal_in_file_manager(const std::vector<std::string>& paths);

}  // namespace tavu::plugins
