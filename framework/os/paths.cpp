#include "framework/os/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/text/ascii.hpp"
#include "framework/text/utf8.hpp"

namespace tavu::os {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg_or_home(const char* var, std::string_view below_home) {
  std::string x = env(var);
  if (!x.empty() && x[0] == '/') return std::filesystem::path(x);
  auto home = home_dir();
  if (!home) return home;
  return *home / below_home;
}

bool has_control(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (text::is_control(text::next_code_point(s, i))) return true;
  }
  return false;
}

// One line "KEY = "value"": the value inside the quotes, unescaped. A value
// with a control character in it (a NUL would cut the path short) is
// malformed.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  line = text::trim_front(line);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  line = text::trim_front(line);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  line = text::trim_front(line);
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return has_control(value) ? std::nullopt : std::optional(std::move(value));
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

const char* key_of(UserDir d) {
  switch (d) {
    case UserDir::desktop:
      return "XDG_DESKTOP_DIR";
    case UserDir::documents:
      return "XDG_DOCUMENTS_DIR";
    case UserDir::download:
      return "XDG_DOWNLOAD_DIR";
    case UserDir::music:
      return "XDG_MUSIC_DIR";
    case UserDir::pictures:
      return "XDG_PICTURES_DIR";
    case UserDir::public_share:
      return "XDG_PUBLICSHARE_DIR";
    case UserDir::templates:
      return "XDG_TEMPLATES_DIR";
    case UserDir::videos:
      return "XDG_VIDEOS_DIR";
  }
  return "";
}

// A missing or unreadable file reads as empty, like a file without entries;
// so does anything but a regular file (a FIFO would block the open or the
// read, a device never ends) and a file past the size limit. A link to a
// regular file is followed, as the desktop's own tools do.
std::string read_user_dirs_file(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= static_cast<off_t>(MAX_USER_DIRS_BYTES)) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A failed read, or a file that grew past the limit since fstat.
      if (n < 0 || out.size() + static_cast<size_t>(n) > MAX_USER_DIRS_BYTES) {
        out.clear();
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  std::string home = env("HOME");
  if (home.empty()) return fail("unknown path");
  return std::filesystem::path(home);
}

Result<std::filesystem::path> data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> cache_home() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

Result<std::filesystem::path> runtime_dir() {
  std::string x = env("XDG_RUNTIME_DIR");
  if (!x.empty() && x[0] == '/') return std::filesystem::path(x);
  return cache_home();
}

std::filesystem::path temp_dir() {
  std::string t = env("TMPDIR");
  return std::filesystem::path(t.empty() ? "/tmp" : t);
}

std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    auto value = quoted_value(line, key);
    if (!value) continue;
    std::string_view v = *value;
    std::filesystem::path dir;
    if (v == "$HOME") {
      dir = home;
    } else if (v.starts_with("$HOME/")) {
      v.remove_prefix(6);
      while (v.starts_with('/')) v.remove_prefix(1);
      dir = v.empty() ? home : home / v;
    } else if (v.starts_with('/')) {
      dir = std::filesystem::path(v);
    } else {
      continue;  // no other form is defined
    }
    std::string s = dir.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    found = std::filesystem::path(s);
  }
  return found;
}

Result<std::filesystem::path> user_dir(UserDir which) {
  auto home = home_dir();
  if (!home) return home;
  if (auto config = config_home()) {
    std::string text = read_user_dirs_file(*config / "user-dirs.dirs");
    if (auto dir = parse_user_dirs(text, key_of(which), *home)) return *dir;
  }
  if (which == UserDir::download) return *home / "Downloads";
  if (which == UserDir::desktop) return *home / "Desktop";
  return fail("unknown path");
}

Result<std::filesystem::path> downloads_folder() { return user_dir(UserDir::download); }

Result<std::filesystem::path> executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<size_t>(n) < buf.size())
      return std::filesystem::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string os_error_text(int err) {
  char buf[256];
  const char* s = strerror_r(err, buf, sizeof buf);
  return std::string(s) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tavu::os
