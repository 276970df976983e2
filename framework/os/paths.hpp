// Per-user folders of this platform (XDG): the application-data folder, the
// Downloads folder and the web views' data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace tavu::os {

// $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> data_home();
// The XDG user directory DOWNLOAD, else $HOME/Downloads; "unknown path" without either.
Result<std::filesystem::path> downloads_folder();
// Full path of the running executable.
Result<std::filesystem::path> executable_path();
// "strerror text (os error N)".
std::string os_error_text(int err);

}  // namespace tavu::os
