#include "framework/plugins/updater/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "framework/os/paths.hpp"

extern char** environ;

namespace tavu::plugins::updater {

namespace fs = std::filesystem;

namespace {

// Appended piece by piece: GCC 12 at -O3 takes `"literal" + std::string&&`
// for overlapping copies (-Wrestrict).
std::string cannot_install(const fs::path& p, int err) {
  std::string m = "cannot install the update: ";
  m += p.string();
  m += ": ";
  m += os::os_error_text(err);
  return m;
}

std::string not_writable(const fs::path& p, int err) {
  return "cannot install the update: " + p.string() + " is not writable by this user (" +
         os::os_error_text(err) + ")";
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string temp_name(const fs::path& program) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%d-%u-%08x", static_cast<int>(getpid()), counter++, rd());
  // Appended, as in cannot_install.
  std::string name = ".";
  name += program.filename().string();
  name += ".update-";
  name += suffix;
  return name;
}

// The same file, whatever links the two paths go through.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::weakly_canonical(a, ec1);
  fs::path cb = fs::weakly_canonical(b, ec2);
  if (ec1 || ec2) return a.lexically_normal() == b.lexically_normal();
  return ca == cb;
}

// dpkg's own query tool; the database itself is dpkg's business.
constexpr const char* DPKG_QUERY = "/usr/bin/dpkg-query";

// Escapes what dpkg's patterns (fnmatch) would read as wildcards.
std::string glob_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Whether the owners part of a dpkg-query -S line ("a, b:amd64") names `package`.
bool lists_package(std::string_view owners, std::string_view package) {
  while (!owners.empty()) {
    size_t comma = owners.find(", ");
    std::string_view name = owners.substr(0, comma);
    owners.remove_prefix(comma == std::string_view::npos ? owners.size() : comma + 2);
    if (name == package || (name.starts_with(package) && name.size() > package.size() &&
                            name[package.size()] == ':')) {
      return true;
    }
  }
  return false;
}

// Runs a program (no shell) and answers what it wrote to its standard output,
// or nothing when it could not run or did not end with status 0.
std::optional<std::string> run_for_output(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Fd out_fd(fds[0]);
  if (rc != 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(out_fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

Result<void> check_not_packaged(const fs::path& program, std::string_view package,
                                const fs::path& dpkg_admin) {
  // Every path dpkg knows with this file name; the match on the file itself
  // is ours, so that a path through a linked folder still counts.
  std::vector<std::string> args = {DPKG_QUERY};
  if (!dpkg_admin.empty()) args.push_back("--admindir=" + dpkg_admin.string());
  args.push_back("-S");
  args.push_back("*/" + glob_escape(program.filename().string()));
  // No dpkg, or a path no package has: nothing to protect.
  auto out = run_for_output(args);
  if (!out) return {};
  std::string_view rest = *out;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // "pkg[:arch][, pkg...]: path"; diversion notes have spaces before the colon.
    size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view owners = line.substr(0, sep);
    fs::path listed(std::string(line.substr(sep + 2)));
    if (!lists_package(owners, package)) continue;
    if (listed.filename() != program.filename() || !same_file(listed, program)) continue;
    return fail("cannot install the update: " + program.string() +
                " belongs to the installed package " + std::string(package) +
                "; it is updated by installing a newer package");
  }
  return {};
}

Result<void> check_replaceable(const fs::path& program, std::string_view package,
                               const fs::path& dpkg_admin) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    return fail(cannot_install(program, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail("cannot install the update: " + program.string() + " is not a regular file");
  }
  if (auto packaged = check_not_packaged(program, package, dpkg_admin); !packaged) {
    return packaged;
  }
  fs::path dir = program.parent_path();
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return fail(not_writable(dir, errno));
  if (::access(program.c_str(), W_OK) != 0) return fail(not_writable(program, errno));
  return {};
}

Result<void> replace_program_file(const fs::path& program, std::string_view bytes,
                                  std::string_view package, const fs::path& dpkg_admin) {
  if (auto ok = check_replaceable(program, package, dpkg_admin); !ok) return ok;
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    return fail(cannot_install(program, errno));
  }
  fs::path dir = program.parent_path();
  fs::path tmp = dir / temp_name(program);
  Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (file.fd < 0) return fail(not_writable(dir, errno));

  auto abandon = [&](const std::string& what, int err) -> Result<void> {
    ::unlink(tmp.c_str());
    return fail("cannot install the update: " + what + ": " + os::os_error_text(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("writing " + tmp.string(), errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(file.fd, st.st_mode & 07777) != 0) return abandon("setting permissions", errno);
  if (::fsync(file.fd) != 0) return abandon("flushing " + tmp.string(), errno);
  if (::rename(tmp.c_str(), program.c_str()) != 0) {
    return abandon("replacing " + program.string(), errno);
  }
  // The rename itself is durable only once the folder is flushed.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

}  // namespace tavu::plugins::updater
