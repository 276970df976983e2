// Installing an update on this platform: the program file is replaced in one
// step (the new file is written beside it, flushed to disk and renamed over
// it), then the program is started again from that file with the same
// arguments.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/result.hpp"

namespace tavu::updater {

// Where dpkg records the files of each installed package.
inline constexpr const char* DPKG_INFO_DIR = "/var/lib/dpkg/info";

// Fails when `program` is one of the files dpkg lists for `package` (in
// `<dpkg_info>/<package>.list` or `<package>:<arch>.list`): such an install is
// updated with a newer package, never in place, whoever runs it.
Result<void> check_not_packaged(const std::filesystem::path& program, std::string_view package,
                                const std::filesystem::path& dpkg_info = DPKG_INFO_DIR);

// Fails, without touching anything, when `program` may not be replaced: it
// came from the program's package `package`, or this user may not write its
// folder or the file itself.
Result<void> check_replaceable(const std::filesystem::path& program, std::string_view package,
                               const std::filesystem::path& dpkg_info = DPKG_INFO_DIR);

// Puts `bytes` in place of `program`, keeping its permission bits. Either the
// old or the new file is at `program` at every moment; on failure the old one
// stays and no temporary file is left behind.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes,
                                 std::string_view package,
                                 const std::filesystem::path& dpkg_info = DPKG_INFO_DIR);

// The arguments this process was started with (argv[0] included).
std::vector<std::string> current_arguments();

// Replaces this process with `program` started with `args`. Returns only on failure.
Result<void> exec_program(const std::filesystem::path& program,
                          const std::vector<std::string>& args);

}  // namespace tavu::updater
