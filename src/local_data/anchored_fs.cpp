/*
 * Implements the below-root file access declared in the header, working only through open
 * directory descriptors. split_below cuts a path into the plain names under a root. open_dir_below
 * opens the root, then open_dir_chain walks those names with open_subdir, which refuses links and
 * checks the mount on each handle it opens. remove_tree empties and removes a directory
 * depth-first over an explicit stack of open handles: it unlinks non-directories, enters
 * directories, removes each emptied directory from its parent, and leaves other mounts and their
 * ancestors in place. A global hook can fail single steps for tests.
 */
#include "src/local_data/anchored_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tavu::local_data {

// The self-check keeps it from closing the descriptor it is about to take over.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::atomic<FsHook> g_hook{nullptr};

// Without a hook this returns 0 and the caller makes the real call; a non-zero value is used as
// that step's errno.
int hooked(FsStep step, int dirfd, const char* name) {
  FsHook h = g_hook.load(std::memory_order_relaxed);
  return h ? h(step, dirfd, name) : 0;
}

// offset is the byte index in the path where text starts.
struct Component {
  std::string_view text;
  size_t offset;
};

// A leading "/" is a component of its own; the rest are the texts between
// separators (repeated separators count as one).
std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  size_t i = 0;
  // Example: "/a//b/" gives "/" at 0, "a" at 1 and "b" at 4; a trailing separator adds no empty
  // component, and a relative path has no "/" component.
  if (!p.empty() && p[0] == '/') {
    out.push_back({p.substr(0, 1), 0});
    while (i < p.size() && p[i] == '/') ++i;
  }
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.push_back({p.substr(i, j - i), i});
    i = j;
    while (i < p.size() && p[i] == '/') ++i;
  }
  return out;
}

// "/" can only be a first component, so among the names below a root it never passes.
bool plain_name(std::string_view c) { return c != "/" && c != "." && c != ".."; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The entry itself is examined, not a link's target, and no automount is triggered; the kernel may
// leave STATX_MNT_ID out of stx_mask.
int statx_mount(int dirfd, const char* name, int flags, struct statx& stx) {
  return ::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                 STATX_TYPE | STATX_MNT_ID, &stx);
}

MountId to_mount_id(const struct statx& stx) {
  MountId id;
  id.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  id.has_mnt = (stx.stx_mask & STATX_MNT_ID) != 0;
  if (id.has_mnt) id.mnt = stx.stx_mnt_id;
  return id;
}

int remove_dir_entry(int dirfd, const char* name) {
  if (int e = hooked(FsStep::remove_dir, dirfd, name)) return e;
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Mount ids decide only when both are known; otherwise equal devices count as the same mount.
bool same_mount(const MountId& a, const MountId& b) {
  if (a.dev != b.dev) return false;
  return !(a.has_mnt && b.has_mnt) || a.mnt == b.mnt;
}

}  // namespace

bool mount_of(int dirfd, const char* name, MountId& out) {
  struct statx stx;
  // A null or empty name selects AT_EMPTY_PATH, so the descriptor itself is examined.
  int flags = (name == nullptr || *name == 0) ? AT_EMPTY_PATH : 0;
  if (statx_mount(dirfd, name ? name : "", flags, stx) != 0) return false;
  out = to_mount_id(stx);
  return true;
}

bool is_real_dir(int dirfd, const char* name, const MountId& at) {
  struct statx stx;
  if (statx_mount(dirfd, name, 0, stx) != 0) return false;
  return S_ISDIR(stx.stx_mode) && same_mount(to_mount_id(stx), at);
}

int open_subdir(int dirfd, const char* name, const MountId& at) {
  // A link fails with ELOOP and a non-directory with ENOTDIR; checking the mount after opening
  // leaves no gap between the check and the open.
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  MountId here;
  if (!mount_of(fd, nullptr, here)) {
    // close may overwrite errno, so the open's error is saved and restored.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!same_mount(here, at)) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

// Example: root "/srv/data" and path "/srv/data/x/y" give inside, names x and y, offset 10; "/srv"
// gives outside and "/srv/data/../z" unsafe.
BelowRoot split_below(std::string_view root, std::string_view path) {
  auto rc = components(root);
  auto pc = components(path);
  BelowRoot out;
  if (pc.size() < rc.size()) return out;
  for (size_t i = 0; i < rc.size(); ++i) {
    if (rc[i].text != pc[i].text) return out;
  }
  // A path equal to the root has nothing below it to open.
  if (pc.size() == rc.size()) {
    out.kind = BelowRoot::unsafe;
    return out;
  }
  for (size_t i = rc.size(); i < pc.size(); ++i) {
    if (!plain_name(pc[i].text)) {
      out.kind = BelowRoot::unsafe;
      out.names.clear();
      return out;
    }
    out.names.emplace_back(pc[i].text);
  }
  out.kind = BelowRoot::inside;
  out.offset = pc[rc.size()].offset;
  return out;
}

UniqueFd open_root(const std::string& root) {
  // An empty root opens the current directory.
  return UniqueFd(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd open_dir_chain(int dirfd, const std::string* first, const std::string* last) {
  UniqueFd cur;
  int at = dirfd;
  if (first != last) {
    // Every step stays on the mount the chain starts from.
    MountId mount;
    if (!mount_of(dirfd, nullptr, mount)) return UniqueFd();
    for (const std::string* n = first; n != last; ++n) {
      // Each step opens relative to the previous handle; assigning to cur closes that previous
      // handle.
      UniqueFd next(open_subdir(at, n->c_str(), mount));
      if (!next.valid()) return next;
      cur = std::move(next);
      at = cur.get();
    }
  }
  // With no names the caller still gets a descriptor of its own, a duplicate of dirfd.
  if (!cur.valid()) cur = UniqueFd(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  return cur;
}

UniqueFd open_dir_below(const std::string& root, const std::string& path) {
  auto below = split_below(root, path);
  if (below.kind != BelowRoot::inside) {
    errno = EINVAL;
    return UniqueFd();
  }
  UniqueFd r = open_root(root);
  if (!r.valid()) return r;
  return open_dir_chain(r.get(), below.names.data(), below.names.data() + below.names.size());
}

std::vector<DirEntry> read_entries(int dirfd) {
  std::vector<DirEntry> out;
  // fdopendir takes ownership of the descriptor it is given and closedir closes it, so a duplicate
  // is handed over and dirfd stays open.
  int fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return out;
  DirPtr d(::fdopendir(fd));
  if (!d) {
    ::close(fd);
    return out;
  }
  ::rewinddir(d.get());
  // An entry that cannot be read ends the enumeration for readdir; what was
  // read so far is kept.
  while (dirent* e = ::readdir(d.get())) {
    const char* n = e->d_name;
    // Skips "." and "..".
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.push_back({n, e->d_type});
  }
  return out;
}

int unlink_entry(int dirfd, const char* name) {
  if (int e = hooked(FsStep::unlink, dirfd, name)) return e;
  return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno;
}

// Each Frame's fd belongs to its DIR and is closed by closedir through DirPtr.
TreeRemoval remove_tree(int dirfd, const char* name) {
  struct Frame {
    DirPtr dir;
    int fd;
    std::string name;   // in the directory below it on the stack
    bool keep = false;  // holds a mount, so it stays
  };
  TreeRemoval out;
  std::vector<Frame> stack;
  // Only the first error is recorded.
  auto keep = [&](int e) {
    // Something removed concurrently is simply gone.
    if (e != 0 && e != ENOENT && out.error == 0) out.error = e;
  };
  MountId mount;
  if (!mount_of(dirfd, nullptr, mount)) {
    out.error = errno;
    return out;
  }
  // A mount below the removed directory is left as it is: its path is noted,
  // and every folder on the way to it stays.
  auto leave_mount = [&](const char* n) {
    std::string rel;
    // Names start at index 1 because stack[0] is the removed directory; example: frames top, a, b
    // and name m give "a/b/m", and an empty stack gives "".
    for (size_t i = 1; i < stack.size(); ++i) rel += stack[i].name + "/";
    if (!stack.empty()) rel += n;
    out.mounts_left.push_back(std::move(rel));
    if (!stack.empty()) stack.back().keep = true;
  };
  // Opens a directory to empty it; one that has become a file or a link since
  // it was seen is removed as such, and its target is never looked at. The
  // mount is judged on the opened handle itself.
  auto enter = [&](int parent, const char* n) -> int {
    if (int e = hooked(FsStep::open_dir, parent, n)) return e;
    int fd = open_subdir(parent, n, mount);
    if (fd < 0) {
      int e = errno;
      // A link or file in place of the directory is unlinked; EXDEV means another mount, which is
      // noted and counted as success.
      if (e == ELOOP || e == ENOTDIR) return unlink_entry(parent, n);
      if (e == EXDEV) {
        leave_mount(n);
        return 0;
      }
      return e;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int e = errno;
      ::close(fd);
      return e;
    }
    stack.push_back(Frame{DirPtr(d), fd, n});
    return 0;
  };

  if (int e = enter(dirfd, name)) {
    out.error = e;
    return out;
  }
  if (stack.empty()) return out;  // a link by now, and removed; or a mount, and left

  while (!stack.empty()) {
    Frame& top = stack.back();
    // Cleared so that a null from readdir can tell the end of the directory from a read error.
    errno = 0;
    dirent* ent = ::readdir(top.dir.get());
    if (!ent) {
      keep(errno);
      // The name and the keep flag are taken before pop_back destroys the frame and closes its
      // handle.
      std::string n = std::move(top.name);
      bool kept = top.keep;
      stack.pop_back();
      if (stack.empty()) {
        if (kept) return out;
        int e = remove_dir_entry(dirfd, n.c_str());
        // ENOENT is reported only when nothing else happened, telling the caller the directory was
        // already gone.
        if (e == ENOENT && out.error == 0 && out.mounts_left.empty()) {
          out.error = ENOENT;
          return out;
        }
        keep(e);
        return out;
      }
      // A kept directory makes its parent kept too, so every folder up to a mount stays.
      if (kept) {
        stack.back().keep = true;
      } else {
        keep(remove_dir_entry(stack.back().fd, n.c_str()));
      }
      continue;
    }
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    int fd = top.fd;
    bool is_dir = ent->d_type == DT_DIR;
    // Some file systems report DT_UNKNOWN, so the type is read without following a link.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        keep(errno);
        continue;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      keep(enter(fd, n));
      continue;
    }
    int e = unlink_entry(fd, n);
    // unlinkat without AT_REMOVEDIR fails on a directory; such an entry is then emptied like any
    // other.
    if (e == EISDIR) e = enter(fd, n);  // became a directory meanwhile
    keep(e);
  }
  return out;
}

void set_fs_hook_for_tests(FsHook hook) { g_hook.store(hook); }

}  // namespace tavu::local_data
