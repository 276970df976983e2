// Installing an update on this platform: the program file is replaced in one
// step (the new file is written beside it, flushed to disk and renamed over
// it); the application's restart then starts it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/core/result.hpp"

namespace tavu::plugins::updater {

// Fails when dpkg lists `program` among the files of `package` (dpkg-query -S,
// with or without the architecture qualifier): such an install is updated with
// a newer package, never in place, whoever runs it. `dpkg_admin` names another
// dpkg database; empty means the system's.
Result<void> check_not_packaged(const std::filesystem::path& program, std::string_view package,
                                const std::filesystem::path& dpkg_admin = {});

// Fails, without touching anything, when `program` may not be replaced: it
// came from the program's package `package`, or this user may not write its
// folder or the file itself.
Result<void> check_replaceable(const std::filesystem::path& program, std::string_view package,
                               const std::filesystem::path& dpkg_admin = {});

// Puts `bytes` in place of `program`, keeping its permission bits. Either the
// old or the new file is at `program` at every moment; on failure the old one
// stays and no temporary file is left behind.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes,
                                  std::string_view package,
                                  const std::filesystem::path& dpkg_admin = {});

}  // namespace tavu::plugins::updater
