#include "framework/os/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavu::os {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

Result<std::filesystem::path> data_home() {
  std::string x = env("XDG_DATA_HOME");
  if (!x.empty() && x[0] == '/') return std::filesystem::path(x);
  std::string home = env("HOME");
  if (home.empty()) return fail("unknown path");
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> downloads_folder() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (d && *d) return std::filesystem::path(d);
  std::string home = env("HOME");
  if (home.empty()) return fail("unknown path");
  return std::filesystem::path(home) / "Downloads";
}

Result<std::filesystem::path> executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<size_t>(n) < buf.size()) return std::filesystem::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string os_error_text(int err) {
  char buf[256];
  const char* s = strerror_r(err, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tavu::os
