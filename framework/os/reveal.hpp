// Handing files and addresses to the desktop: showing files in the file
// manager, and opening an address with its default handler.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/result.hpp"

namespace tavu::os {

// Asks the file manager on the session bus (org.freedesktop.FileManager1
// ShowItems) to show `paths` selected, when one is running or the bus can
// start one; otherwise opens the folder of the first path with the default
// handler of folders. Waits for neither, so the main thread may call it.
// Relative paths are taken from the working folder. The error is the
// platform's text.
Result<void> reveal_in_file_manager(const std::vector<std::filesystem::path>& paths);

// Hands `uri` to the default handler of its scheme or type; the error is the
// platform's text.
Result<void> open_with_default_handler(const std::string& uri);

}  // namespace tavu::os
