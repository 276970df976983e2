// Starting this program again in place of this process. The application's
// restart comes here once its windows have let go of their data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/result.hpp"

namespace tavu::os {

// The arguments this process was started with (argv[0] included).
std::vector<std::string> current_arguments();

// Fails, with the reason exec would give, when `program` could not be started
// from this process: what the kernel checks that can be checked without
// starting it. A regular file this user may execute, on a file system that
// allows it, that is an ELF file of this program's kind whose interpreter can
// be run, or a script whose interpreter could be started in turn. Anything
// else exec would refuse; a file this user may not read is left to exec.
Result<void> check_startable(const std::filesystem::path& program);

// Replaces this process with `program` (this process's own file when empty)
// started with this process's arguments. When that fails the reason goes to
// stderr and this process ends with status 0 all the same.
[[noreturn]] void restart_process(const std::filesystem::path& program);

}  // namespace tavu::os
