// A throw-away folder tree for the local-data tests, with helpers to build
// files, folders and links in it and to take a snapshot of a part of it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_app.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/tasks.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavu::local_data::test {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() = default;
  // The folder itself goes after this, with the attributes cleared.
  ~TempTree() {
    for (const auto& p : immutable_) set_immutable(p, false);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_.path(); }
  fs::path at(const std::string& rel) const { return rel.empty() ? root() : root() / rel; }

  fs::path dir(const std::string& rel) {
    fs::create_directories(at(rel));
    return at(rel);
  }
  fs::path file(const std::string& rel, const std::string& content = "x") {
    fs::create_directories(at(rel).parent_path());
    std::ofstream(at(rel)) << content;
    return at(rel);
  }
  fs::path link(const std::string& rel, const fs::path& target) {
    fs::create_directories(at(rel).parent_path());
    fs::create_symlink(target, at(rel));
    return at(rel);
  }
  // True when the path exists, a dangling link included.
  bool has(const std::string& rel) const {
    std::error_code ec;
    return fs::symlink_status(at(rel), ec).type() != fs::file_type::not_found;
  }

  // Every path below `rel` with its kind and contents, for before/after checks.
  std::map<std::string, std::string> snapshot(const std::string& rel) const {
    std::map<std::string, std::string> out;
    fs::path base = at(rel);
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
         ++it) {
      std::string key = fs::relative(it->path(), base).native();
      auto st = it->symlink_status();
      if (fs::is_symlink(st)) {
        out[key] = "link:" + fs::read_symlink(it->path()).native();
      } else if (fs::is_directory(st)) {
        out[key] = "dir";
      } else {
        std::ifstream f(it->path());
        out[key] = "file:" + std::string(std::istreambuf_iterator<char>(f), {});
      }
    }
    return out;
  }

  // Sets or clears the immutable attribute; false where the file system
  // does not support it.
  bool set_immutable(const fs::path& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    if (ok && on) immutable_.push_back(p);
    return ok;
  }

 private:
  tavu::testing::TempDir root_;
  std::vector<fs::path> immutable_;
};

using tavu::testing::FakeApp;
using tavu::testing::run_task;
using tavu::testing::ScopedEnv;

}  // namespace tavu::local_data::test
