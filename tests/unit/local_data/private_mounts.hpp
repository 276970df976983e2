// Mounts for tests, made in a private mount namespace of the test process so
// that nothing is seen outside it and everything goes when the process ends.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tavu::local_data::test {

// Call first thing in main, before any thread exists (a namespace is per
// thread, and threads started later inherit it). Empty when it worked, else
// why not (the tests then skip).
inline std::string& private_mounts_error() {
  static std::string why = "not set up";
  return why;
}

inline void enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    private_mounts_error() = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here propagates back to the parent namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    private_mounts_error() = std::string("making / private: ") + std::strerror(errno);
    return;
  }
  private_mounts_error().clear();
}

// Mounts made by one test, undone (lazily) in reverse order when it ends, so
// that the temporary tree can be removed without reaching into them.
class Mounts {
 public:
  Mounts() = default;
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;
  ~Mounts() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // A fresh tmpfs at `at` (created when missing).
  void tmpfs(const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::mount("tavu-test", at.c_str(), "tmpfs", 0, "size=4m"), 0)
        << at << ": " << std::strerror(errno);
    made_.push_back(at);
  }
  // `from` shown again at `at` (created when missing).
  void bind(const std::filesystem::path& from, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
        << at << ": " << std::strerror(errno);
    made_.push_back(at);
  }

 private:
  std::vector<std::filesystem::path> made_;
};

}  // namespace tavu::local_data::test
