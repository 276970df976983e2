// File-system work that stays below a root folder. The root is opened as the
// system finds it; everything below it is reached one component at a time
// through open directory handles, never through a symbolic link and never
// onto another mount, so a link or a mount planted anywhere below the root
// (or swapped in while we work) cannot lead a listing or a removal somewhere
// else.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::local_data {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// Where a path lies relative to a root, by whole components from the front.
struct BelowRoot {
  enum Kind { inside, outside, unsafe } kind = outside;
  std::vector<std::string> names;  // the components below the root (inside only)
  size_t offset = 0;               // where the first of them starts in the path's text
};
BelowRoot split_below(std::string_view root, std::string_view path);

// The mount a file lies on: its device and, where the kernel tells it, the
// mount's id (a bind mount of a folder of the same file system keeps the
// device).
struct MountId {
  dev_t dev = 0;
  std::uint64_t mnt = 0;
  bool has_mnt = false;
};
// The mount of an open handle, or of `name` below it (not following a link).
bool mount_of(int dirfd, const char* name, MountId& out);

// True for an entry of `dirfd` (which lies on `at`) that is a directory on
// the same mount: not a link, and not the root of another mount, which like
// a link is never entered.
bool is_real_dir(int dirfd, const char* name, const MountId& at);

// Opens a directory below `dirfd`, which lies on `at`, without following a
// link. The mount is checked on the handle that was opened, so a mount that
// appears after any earlier look is still caught: a directory on another
// mount is closed again and EXDEV is set. -1 (errno set) on failure.
int open_subdir(int dirfd, const char* name, const MountId& at);

// Opens the root folder, following links as the system does.
UniqueFd open_root(const std::string& root);
// Opens a directory below an open one, one plain name at a time, refusing
// links and other mounts at every step. Invalid (errno set) when a step fails.
UniqueFd open_dir_chain(int dirfd, const std::string* first, const std::string* last);

// Opens `path` as a directory, the root as the system finds it and every
// component below it without following links or leaving the root's mount.
UniqueFd open_dir_below(const std::string& root, const std::string& path);

struct DirEntry {
  std::string name;
  unsigned char type;  // d_type as the directory reported it
};
// The entries of an open directory in enumeration order, "." and ".." left out.
// The descriptor stays open and owned by the caller.
std::vector<DirEntry> read_entries(int dirfd);

// Removes a non-directory (a file or a link, never its target). 0 or errno.
int unlink_entry(int dirfd, const char* name);
struct TreeRemoval {
  // The first error (0 when all went), ENOENT when the directory itself was
  // gone.
  int error = 0;
  // Directories that are mounts of their own, in the order met, relative to
  // the removed directory ("" for the directory itself). They are neither
  // entered nor removed, and the folders holding them stay.
  std::vector<std::string> mounts_left;
};
// Removes a directory with everything inside it; links met inside are removed
// as links. Keeps going past single failures. An entry that turns out not to
// be a directory any more is removed as a non-directory.
TreeRemoval remove_tree(int dirfd, const char* name);

// A seam for tests: called before each directory is opened for removal and
// before each removal; a non-zero return fails that step with that errno.
enum class FsStep { open_dir, unlink, remove_dir };
using FsHook = int (*)(FsStep step, int dirfd, const char* name);
void set_fs_hook_for_tests(FsHook hook);

}  // namespace tavu::local_data
