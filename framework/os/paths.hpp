// Per-user folders of this platform (XDG), the one place that reads them:
// home, the data, config, cache and runtime folders, and the user folders of
// user-dirs.dirs (Downloads among them).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace tavu::os {

// $HOME; "unknown path" without it.
Result<std::filesystem::path> home_dir();
// $XDG_DATA_HOME, else $HOME/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::filesystem::path> config_home();
// $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::filesystem::path> cache_home();
// $XDG_RUNTIME_DIR, else the cache folder.
Result<std::filesystem::path> runtime_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The user folders that user-dirs.dirs names.
enum class UserDir {
  desktop,
  documents,
  download,
  music,
  pictures,
  public_share,
  templates,
  videos
};

// The real user-dirs.dirs holds a few hundred bytes; a larger file is not
// read.
inline constexpr std::size_t MAX_USER_DIRS_BYTES = 64 * 1024;

// The folder that $XDG_CONFIG_HOME/user-dirs.dirs gives, read afresh on every
// call (the user may move a folder while the program runs); only a regular
// file (a link to one included) of at most MAX_USER_DIRS_BYTES is read, and
// never in a way that blocks. Without an entry: $HOME/Downloads for download,
// $HOME/Desktop for desktop, else "unknown path".
Result<std::filesystem::path> user_dir(UserDir which);
// user_dir(UserDir::download).
Result<std::filesystem::path> downloads_folder();

// The value of `key` (e.g. "XDG_DOWNLOAD_DIR") in the text of a user-dirs.dirs
// file: "$HOME/rel" (or "$HOME") below `home`, or "/absolute", with the
// shell's backslash escapes inside the double quotes; the last valid line
// wins. Nothing for a missing key or a value of another form; a value that
// holds a control character (a NUL among them) is not valid.
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home);

// Full path of the running executable.
Result<std::filesystem::path> executable_path();
// "strerror text (os error N)".
std::string os_error_text(int err);

}  // namespace tavu::os
