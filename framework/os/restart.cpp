#include "framework/os/restart.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "framework/os/paths.hpp"

namespace tavu::os {

namespace {

// What the kernel reads of a file to choose how to start it.
constexpr size_t HEAD_BYTES = 256;
// The kernel follows at most this many script interpreters.
constexpr int MAX_INTERPRETERS = 4;

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

Result<void> os_fail(int err) { return fail(os_error_text(err)); }

// Up to `n` bytes at `offset`; fewer only at the end of the file.
ssize_t read_at(int fd, void* buf, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r =
        ::pread(fd, static_cast<char*>(buf) + done, n - done, offset + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// A file exec opens: a regular file this user may execute (which also fails
// on a file system mounted noexec).
Result<void> check_executable(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return os_fail(EACCES);
  if (::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0) return os_fail(errno);
  return {};
}

// What of an ELF file must match this program: class, byte order, machine.
struct ElfKind {
  unsigned char elf_class = 0, data = 0;
  ElfW(Half) machine = 0;
  bool operator==(const ElfKind&) const = default;
};

ElfKind kind_of(const ElfW(Ehdr) & h) {
  return {h.e_ident[EI_CLASS], h.e_ident[EI_DATA], h.e_machine};
}

// Nothing when this program's own file cannot be read.
const std::optional<ElfKind>& this_kind() {
  static const std::optional<ElfKind> kind = []() -> std::optional<ElfKind> {
    ElfW(Ehdr) h{};
    Fd f(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (f.fd < 0 || read_at(f.fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
      return std::nullopt;
    }
    return kind_of(h);
  }();
  return kind;
}

// An ELF file as the kernel's loader takes it: of this program's kind, a
// program (not an object file), program headers of the size it reads, and
// an interpreter, when one is named, that can be run.
Result<void> check_elf(int fd, const char* head, size_t got) {
  ElfW(Ehdr) h{};
  if (got < sizeof h) return os_fail(ENOEXEC);
  // Without this program's own kind to compare with, exec decides.
  if (!this_kind()) return {};
  std::memcpy(&h, head, sizeof h);
  // Same class and byte order as this program, so its own structures read it.
  if (!(kind_of(h) == *this_kind())) return os_fail(ENOEXEC);
  if (h.e_type != ET_EXEC && h.e_type != ET_DYN) return os_fail(ENOEXEC);
  if (h.e_phentsize != sizeof(ElfW(Phdr))) return os_fail(ENOEXEC);
  size_t table = size_t{h.e_phnum} * sizeof(ElfW(Phdr));
  if (table == 0 || table > 65536) return os_fail(ENOEXEC);
  for (size_t i = 0; i < h.e_phnum; ++i) {
    ElfW(Phdr) ph{};
    off_t at = static_cast<off_t>(h.e_phoff + i * sizeof ph);
    if (read_at(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) {
      return os_fail(ENOEXEC);
    }
    if (ph.p_type != PT_INTERP) continue;
    if (ph.p_filesz < 2 || ph.p_filesz > PATH_MAX) return os_fail(ENOEXEC);
    std::string interpreter(ph.p_filesz, '\0');
    if (read_at(fd, interpreter.data(), interpreter.size(), static_cast<off_t>(ph.p_offset)) !=
            static_cast<ssize_t>(interpreter.size()) ||
        interpreter.back() != '\0') {
      return os_fail(ENOEXEC);
    }
    // The loader takes the first one only.
    return check_executable(interpreter.c_str());
  }
  return {};
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

Result<void> check_at(const std::string& program, int depth);

// "#!interpreter [argument]" on the first line, read as the kernel reads it:
// within the first HEAD_BYTES, the name ending at a space, a tab or a NUL.
Result<void> check_script(const char* head, size_t got, int depth) {
  std::string_view buf(head, got);
  auto terminator = [](char c) { return space_or_tab(c) || c == '\0'; };
  std::string_view line = buf;
  if (size_t nl = buf.find('\n'); nl != std::string_view::npos) {
    line = buf.substr(0, nl);
  } else if (got == HEAD_BYTES) {
    // No line end in what the kernel reads: a name that reaches its last
    // byte may have been cut, and the kernel refuses it.
    size_t start = 2;
    while (start < got && space_or_tab(buf[start])) ++start;
    if (start == got) return os_fail(ENOEXEC);
    auto rest = buf.substr(start);
    if (std::find_if(rest.begin(), rest.end(), terminator) == rest.end()) {
      return os_fail(ENOEXEC);
    }
    line = buf.substr(0, HEAD_BYTES - 1);
  }
  size_t start = 2;
  while (start < line.size() && space_or_tab(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !terminator(line[end])) ++end;
  if (end == start) return os_fail(ENOEXEC);
  return check_at(std::string(line.substr(start, end - start)), depth + 1);
}

Result<void> check_at(const std::string& program, int depth) {
  if (depth > MAX_INTERPRETERS) return os_fail(ELOOP);
  if (auto ok = check_executable(program.c_str()); !ok) return ok;
  Fd f(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  // Execute-only: exec itself may still start it.
  if (f.fd < 0) return {};
  char head[HEAD_BYTES] = {};
  ssize_t got = read_at(f.fd, head, sizeof head, 0);
  if (got < 0) return os_fail(errno);
  size_t n = static_cast<size_t>(got);
  if (n >= SELFMAG && std::memcmp(head, ELFMAG, SELFMAG) == 0) return check_elf(f.fd, head, n);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return check_script(head, n, depth);
  return os_fail(ENOEXEC);
}

}  // namespace

std::vector<std::string> current_arguments() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string a;
  while (std::getline(f, a, '\0')) args.push_back(a);
  return args;
}

Result<void> check_startable(const std::filesystem::path& program) {
  return check_at(program.string(), 0);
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
