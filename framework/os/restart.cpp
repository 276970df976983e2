#include "framework/os/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "framework/os/paths.hpp"

namespace tavu::os {

std::vector<std::string> current_arguments() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string a;
  while (std::getline(f, a, '\0')) args.push_back(a);
  return args;
}

void restart_process(const std::filesystem::path& program) {
  // /proc/self/exe is this process's file even when its path has gone.
  std::string file = program.empty() ? "/proc/self/exe" : program.string();
  std::vector<std::string> args = current_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(file.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(file.c_str(), argv.data());
  std::fprintf(stderr, "restart failed: %s\n", os_error_text(errno).c_str());
  std::_Exit(0);
}

}  // namespace tavu::os
