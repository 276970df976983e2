// Starting this program again in place of this process. The application's
// restart comes here once its windows have let go of their data.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavu::os {

// The arguments this process was started with (argv[0] included).
std::vector<std::string> current_arguments();

// Replaces this process with `program` (this process's own file when empty)
// started with this process's arguments. When that fails the reason goes to
// stderr and this process ends with status 0 all the same.
[[noreturn]] void restart_process(const std::filesystem::path& program);

}  // namespace tavu::os
