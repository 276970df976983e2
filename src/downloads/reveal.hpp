// Showing a file in the desktop's file manager.
#pragma once

#include <filesystem>

#include "framework/core/result.hpp"

namespace tavu::downloads {

// Asks the file manager on the session bus to select `path`; without one,
// opens the folder that holds it with the default handler. Waits for neither.
Result<void> show_in_file_manager(const std::filesystem::path& path);

}  // namespace tavu::downloads
