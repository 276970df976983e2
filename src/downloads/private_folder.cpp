#include "src/downloads/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "framework/bridge/app_handle.hpp"
#include "framework/os/paths.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/downloads/files.hpp"

namespace tavu::downloads {

namespace {

// The web view leaves a file or two in a private folder, and no real Downloads
// folder holds this many names: bounds on work done on untrusted folders.
constexpr std::size_t MAX_NAMES_REMOVED = 1'000;
constexpr int MAX_FOLDER_DEPTH = 8;
constexpr std::size_t MAX_NAMES_SCANNED = 1'000'000;

constexpr std::string_view NAME_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool is_name_char(char c) { return NAME_CHARS.find(c) != std::string_view::npos; }

std::optional<std::string> random_folder_name() {
  unsigned char bytes[PRIVATE_FOLDER_RANDOM_CHARS];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string name(PRIVATE_FOLDER_PREFIX);
  for (unsigned char b : bytes) name += NAME_CHARS[b % NAME_CHARS.size()];
  return name;
}

// The entry `name` of `dir` is the very folder open as `fd`, not a link.
bool same_entry(int dir, const std::string& name, int fd) {
  struct stat at, open;
  return ::fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         at.st_dev == open.st_dev && at.st_ino == open.st_ino;
}

int open_folder_at(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the open folder `dir`, at most `limit` of them.
std::vector<std::string> names_in(int dir, std::size_t limit, bool (*keep)(std::string_view)) {
  std::vector<std::string> out;
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  std::size_t seen = 0;
  while (const dirent* e = ::readdir(d)) {
    if (++seen > limit) break;
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!keep || keep(n)) out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Empties the open folder `dir` without following a link or leaving its file
// system; the folder itself stays.
void remove_contents(int dir, int depth) {
  struct stat self;
  if (::fstat(dir, &self) != 0) return;
  for (const std::string& name : names_in(dir, MAX_NAMES_REMOVED, nullptr)) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    if (depth >= MAX_FOLDER_DEPTH) continue;
    int sub = open_folder_at(dir, name);
    if (sub < 0) continue;
    struct stat st;
    if (::fstat(sub, &st) == 0 && st.st_dev == self.st_dev) {
      remove_contents(sub, depth + 1);
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    ::close(sub);
  }
}

// Never replaces `to`: renameat2 refuses a taken name; file systems without
// that flag get a hard link, which refuses it too, and the old name goes.
int move_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(from_dir, from.c_str(), 0);
  return 0;
}

// The folder lives in the coroutine's frame; the blocking job only refers to
// it: GCC 12 freed a path captured by copy here twice.
runtime::Task<void> clear_in_background(runtime::Runtime& rt, std::string downloads) {
  (void)co_await rt.blocking([&downloads] { clear_private_folders(downloads); });
}

}  // namespace

bool is_private_folder_name(std::string_view name) {
  if (name.size() != PRIVATE_FOLDER_PREFIX.size() + PRIVATE_FOLDER_RANDOM_CHARS ||
      name.substr(0, PRIVATE_FOLDER_PREFIX.size()) != PRIVATE_FOLDER_PREFIX) {
    return false;
  }
  for (char c : name.substr(PRIVATE_FOLDER_PREFIX.size())) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

std::uint64_t free_space_floor(std::uint64_t filesystem_bytes) {
  std::uint64_t share = filesystem_bytes / 100 * FREE_SPACE_FLOOR_PERCENT +
                        filesystem_bytes % 100 * FREE_SPACE_FLOOR_PERCENT / 100;
  return share < FREE_SPACE_FLOOR_BYTES ? share : FREE_SPACE_FLOOR_BYTES;
}

bool leaves_free_space(const struct statvfs& fs, std::uint64_t piece) {
  const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t floor = free_space_floor(std::uint64_t{fs.f_blocks} * unit);
  const std::uint64_t free = std::uint64_t{fs.f_bavail} * unit;
  return free >= floor && free - floor >= piece;
}

PrivateDownload::PrivateDownload(std::filesystem::path downloads, std::string folder_name,
                                 int folder_fd, std::string name)
    : downloads_(std::move(downloads)),
      folder_name_(std::move(folder_name)),
      folder_fd_(folder_fd),
      name_(std::move(name)),
      file_name_(name_) {}

PrivateDownload::~PrivateDownload() { remove(); }

int PrivateDownload::open_downloads() const {
  return ::openat(folder_fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Result<std::shared_ptr<PrivateDownload>> PrivateDownload::create(
    const std::filesystem::path& downloads, std::string name) {
  int dir = ::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(os::os_error_text(errno));
  for (int attempt = 0; attempt < MAX_SAVE_ATTEMPTS; ++attempt) {
    std::optional<std::string> folder = random_folder_name();
    if (!folder) break;
    if (::mkdirat(dir, folder->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      int err = errno;
      ::close(dir);
      return fail(os::os_error_text(err));
    }
    // Another process's clearing may take a new folder before it is locked;
    // then it is gone (or going), and another name is tried.
    int fd = open_folder_at(dir, *folder);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !same_entry(dir, *folder, fd)) {
      ::close(fd);
      continue;
    }
    ::close(dir);
    return std::shared_ptr<PrivateDownload>(
        new PrivateDownload(downloads, std::move(*folder), fd, std::move(name)));
  }
  ::close(dir);
  return fail("Dosya kaydedilemedi.");
}

std::filesystem::path PrivateDownload::destination(std::string file_name) {
  file_name_ = std::move(file_name);
  return folder() / file_name_;
}

void RecentBytes::add(std::uint64_t bytes, Clock::time_point now) {
  if (now - start_ >= WINDOW) {
    previous_ = now - start_ < 2 * WINDOW ? current_ : 0;
    current_ = 0;
    start_ = now;
  }
  current_ = saturating_sum(current_, bytes);
}

std::uint64_t RecentBytes::bytes() const { return saturating_sum(current_, previous_); }

bool PrivateDownload::keeps_free_space(std::uint64_t piece) {
  recent_.add(piece, RecentBytes::Clock::now());
  unchecked_ = saturating_sum(unchecked_, piece);
  if (unchecked_ < FREE_SPACE_CHECK_BYTES) return true;
  unchecked_ = 0;
  struct statvfs fs;
  // The private folder is on the Downloads file system.
  if (folder_fd_ < 0 || ::fstatvfs(folder_fd_, &fs) != 0) return true;
  // What comes before the next check counts too.
  const std::uint64_t coming = recent_.bytes() > piece ? recent_.bytes() : piece;
  return leaves_free_space(fs, saturating_sum(coming, FREE_SPACE_CHECK_BYTES));
}

Result<std::filesystem::path> PrivateDownload::move_into_downloads(
    const InFlightDownloads::Lock& held, const std::optional<std::filesystem::path>& claimed) {
  if (folder_fd_ < 0) return fail("Dosya kaydedilemedi.");
  // Only the web view's regular file goes out, nothing it could be made to
  // leave there instead.
  struct stat st;
  if (::fstatat(folder_fd_, file_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(os::os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail("Dosya kaydedilemedi.");
  int downloads = open_downloads();
  if (downloads < 0) return fail(os::os_error_text(errno));
  std::optional<std::filesystem::path> next = claimed;
  for (int attempt = 0; attempt < MAX_SAVE_ATTEMPTS; ++attempt) {
    if (!next) next = choose_unique_path(held, downloads_, name_);
    if (!next) break;
    const std::string target = next->filename().native();
    int err = move_no_replace(folder_fd_, file_name_, downloads, target);
    if (err == 0) {
      ::close(downloads);
      return downloads_ / target;
    }
    // EEXIST: the name was taken after the check, by someone outside.
    if (err != EEXIST) {
      ::close(downloads);
      return fail(os::os_error_text(err));
    }
    next.reset();
  }
  ::close(downloads);
  return fail("Dosya kaydedilemedi.");
}

void PrivateDownload::remove() noexcept {
  if (folder_fd_ < 0) return;
  int downloads = open_downloads();
  // Mostly empty by now (the file moved out): listing it only when it is not.
  if (downloads >= 0 && same_entry(downloads, folder_name_, folder_fd_) &&
      ::unlinkat(downloads, folder_name_.c_str(), AT_REMOVEDIR) != 0) {
    remove_contents(folder_fd_, 0);
    if (same_entry(downloads, folder_name_, folder_fd_)) {
      ::unlinkat(downloads, folder_name_.c_str(), AT_REMOVEDIR);
    }
  }
  if (downloads >= 0) ::close(downloads);
  ::close(folder_fd_);  // lets go of the folder's lock
  folder_fd_ = -1;
}

void clear_private_folders(const std::filesystem::path& downloads) {
  int dir = ::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  struct stat top;
  if (::fstat(dir, &top) != 0) {
    ::close(dir);
    return;
  }
  for (const std::string& name : names_in(dir, MAX_NAMES_SCANNED, is_private_folder_name)) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_dev != top.st_dev) {
      continue;
    }
    int fd = open_folder_at(dir, name);
    if (fd < 0) continue;
    // A running download holds its folder's lock.
    if (same_entry(dir, name, fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_contents(fd, 0);
      if (same_entry(dir, name, fd)) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }
  ::close(dir);
}

void clear_private_folders_later(bridge::AppHandle& app) {
  auto dir = app.download_dir();
  if (!dir) return;
  runtime::Runtime& rt = app.runtime();
  rt.spawn(clear_in_background(rt, dir->native()));
}

}  // namespace tavu::downloads
