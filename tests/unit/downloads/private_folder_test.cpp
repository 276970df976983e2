#include "src/downloads/private_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "src/downloads/in_flight.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavu;
using namespace tavu::downloads;
using tavu::testing::file_names;
using tavu::testing::read_all;
using tavu::testing::TempDir;
using tavu::testing::write_text;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

// What the web view does with a destination: a new file, never through a link.
void webview_writes(const fs::path& destination, std::string_view bytes) {
  int fd = ::open(destination.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << destination;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

Result<fs::path> move(PrivateDownload& job, std::optional<fs::path> claimed = std::nullopt) {
  auto lock = InFlightDownloads::lock();
  return job.move_into_downloads(lock, claimed);
}

TEST(FreeSpaceFloor, FivePercentUpToOneGib) {
  struct Case {
    std::uint64_t filesystem, floor;
  } cases[] = {
      {0, 0},
      {100, 5},
      {64 * MIB, 64 * MIB / 20},
      {20 * GIB - 20, GIB - 1},
      {20 * GIB, GIB},
      {4000 * GIB, GIB},
      {std::numeric_limits<std::uint64_t>::max(), GIB},
  };
  for (const auto& c : cases) EXPECT_EQ(free_space_floor(c.filesystem), c.floor) << c.filesystem;
}

TEST(FreeSpaceFloor, APieceMustLeaveTheFloorFree) {
  struct Case {
    std::uint64_t frsize, blocks, bavail, piece;
    bool leaves;
  } cases[] = {
      // 64 MiB file system: the floor is 3.2 MiB.
      {4096, 16384, 16384, 60 * MIB, true},
      {4096, 16384, 1024, 64 * 1024, true},  // 4 MiB free, a piece of 64 KiB
      {4096, 16384, 820, 64 * 1024, false},  // 3.2 MiB free: nothing more
      {4096, 16384, 0, 0, false},            // full
      {4096, 16384, 16384, 61 * MIB + 1, false},
      // 1 TiB file system: the floor is 1 GiB.
      {4096, 268435456, 262144 + 16, 64 * 1024, true},
      {4096, 268435456, 262144 + 15, 64 * 1024, false},
      // No fragment size: the block size counts.
      {0, 16384, 16384, 60 * MIB, true},
  };
  for (const auto& c : cases) {
    struct statvfs fs {};
    fs.f_frsize = c.frsize;
    fs.f_bsize = 4096;
    fs.f_blocks = c.blocks;
    fs.f_bavail = c.bavail;
    fs.f_bfree = c.bavail + 100;  // free for root only does not count
    EXPECT_EQ(leaves_free_space(fs, c.piece), c.leaves)
        << c.blocks << " blocks, " << c.bavail << " free, piece " << c.piece;
  }
}

// About the last second of writing: the current half-second window and the
// one before, when it was the one just before.
TEST(FreeSpaceFloor, RecentBytesCoverAboutTheLastSecond) {
  using std::chrono::milliseconds;
  const auto t0 = RecentBytes::Clock::time_point{} + std::chrono::hours(1);
  RecentBytes r;
  struct Step {
    int at_ms;
    std::uint64_t bytes, recent;
  } steps[] = {
      {0, 100, 100},
      {100, 100, 200},
      {499, 100, 300},  // first window
      {500, 50, 350},
      {900, 50, 400},  // second: the first counts too
      {1000, 10, 110},
      {1400, 10, 120},  // third: the first is gone
      {2600, 7, 7},     // after a pause: only the new
      {std::numeric_limits<int>::max() / 2, 0, 0},
  };
  for (const auto& s : steps) {
    r.add(s.bytes, t0 + milliseconds(s.at_ms));
    EXPECT_EQ(r.bytes(), s.recent) << "at " << s.at_ms << " ms";
  }
}

TEST(PrivateDownload, NamesOfPrivateFolders) {
  EXPECT_TRUE(is_private_folder_name(".tavu-indirme-aZ09aZ09aZ09"));
  for (std::string_view n :
       {".tavu-indirme-aZ09aZ09aZ0", ".tavu-indirme-aZ09aZ09aZ09a", "tavu-indirme-aZ09aZ09aZ09a",
        ".tavu-indirme-aZ09aZ09aZ0.", ".tavu-indirme-aZ09aZ09aZ0ş", ".tavu-indirme-", ""}) {
    EXPECT_FALSE(is_private_folder_name(n)) << n;
  }
}

// A fresh hidden folder of the user's alone in Downloads; the finished file
// goes to the claimed name and the folder goes with remove().
TEST(PrivateDownload, MovesTheFinishedFileToItsClaimedName) {
  TempDir tmp;
  fs::create_directories(tmp / "Downloads");
  auto job = PrivateDownload::create(tmp / "Downloads", "rapor.pdf");
  ASSERT_TRUE(job) << job.error();
  const fs::path folder = (*job)->folder();
  EXPECT_EQ(folder.parent_path(), tmp / "Downloads");
  EXPECT_TRUE(is_private_folder_name(folder.filename().native())) << folder;
  EXPECT_EQ(mode_of(folder) & 07777, 0700u);
  EXPECT_TRUE(S_ISDIR(mode_of(folder)));

  const fs::path dest = (*job)->destination("rapor (1).pdf");
  EXPECT_EQ(dest, folder / "rapor (1).pdf");
  webview_writes(dest, "indirilen");
  auto moved = move(**job, tmp / "Downloads" / "rapor (1).pdf");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, tmp / "Downloads" / "rapor (1).pdf");
  EXPECT_EQ(read_all(*moved), "indirilen");
  (*job)->remove();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(file_names(tmp / "Downloads"), std::vector<std::string>{"rapor (1).pdf"});
  (*job)->remove();  // again: nothing happens
}

// Links planted under the final name, its numbered forms and every temporary
// name a web view would use next to them: the file still lands under a new
// name of its own and no link's target changes.
TEST(PrivateDownload, PlantedLinksNeitherReceiveNorLoseAnything) {
  TempDir tmp;
  const fs::path dl = tmp / "Downloads";
  fs::create_directories(dl);
  write_text(tmp / ".bashrc", "alias ll='ls -l'\n");
  ::chmod((tmp / ".bashrc").c_str(), 0640);
  for (std::string n : {"report.pdf", "report (1).pdf"}) {
    for (std::string tail : {"", ".wkdownload", ".wkdownload~", "~"}) {
      fs::create_symlink("../.bashrc", dl / (n + tail));
    }
  }
  fs::create_symlink("../nowhere", dl / "report (2).pdf.wkdownload");

  auto job = PrivateDownload::create(dl, "report.pdf");
  ASSERT_TRUE(job) << job.error();
  webview_writes((*job)->destination("report.pdf"), "downloaded bytes");
  // The claimed name was taken behind our back by a link.
  auto moved = move(**job, dl / "report.pdf");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, dl / "report (2).pdf");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*moved)));
  EXPECT_EQ(read_all(*moved), "downloaded bytes");
  (*job)->remove();
  EXPECT_EQ(read_all(tmp / ".bashrc"), "alias ll='ls -l'\n");
  EXPECT_EQ(mode_of(tmp / ".bashrc") & 07777, 0640u);
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_EQ(file_names(dl).size(), 10u);
}

// Only a regular file of the web view's leaves the private folder.
TEST(PrivateDownload, NothingButARegularFileIsMovedOut) {
  TempDir tmp;
  fs::create_directories(tmp / "Downloads");
  write_text(tmp / "secret", "s");
  auto job = PrivateDownload::create(tmp / "Downloads", "a.pdf");
  ASSERT_TRUE(job) << job.error();
  const fs::path dest = (*job)->destination("a.pdf");
  EXPECT_FALSE(move(**job));  // nothing written
  fs::create_symlink(tmp / "secret", dest);
  EXPECT_FALSE(move(**job));
  fs::remove(dest);
  fs::create_directory(dest);
  EXPECT_FALSE(move(**job));
  const fs::path folder = (*job)->folder();
  job = fail("dropped");  // the destructor removes the folder and its contents
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(file_names(tmp / "Downloads"), std::vector<std::string>{});
  EXPECT_EQ(read_all(tmp / "secret"), "s");
}

TEST(PrivateDownload, AFolderThatCannotBeMadeIsAnError) {
  TempDir tmp;
  EXPECT_FALSE(PrivateDownload::create(tmp / "missing", "a.pdf"));
  fs::create_directories(tmp / "ro");
  ::chmod((tmp / "ro").c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_FALSE(PrivateDownload::create(tmp / "ro", "a.pdf"));
  }
}

TEST(PrivateDownload, KeepsFreeSpaceOnARealFileSystem) {
  TempDir tmp;
  auto job = PrivateDownload::create(tmp.path(), "a.pdf");
  ASSERT_TRUE(job) << job.error();
  EXPECT_TRUE((*job)->keeps_free_space(64 * 1024));
  EXPECT_FALSE((*job)->keeps_free_space(std::numeric_limits<std::uint64_t>::max()));
}

// Leftovers of a run that ended during a download go, and nothing else: not a
// link named like a private folder, not what a leftover's links point to, not
// a folder of another name, not the folder of a download still running.
TEST(ClearPrivateFolders, RemovesLeftoversOnly) {
  TempDir tmp;
  const fs::path dl = tmp / "Downloads";
  fs::create_directories(dl / ".tavu-indirme-AAAAAAAAAAAA" / "inner" / "deeper");
  write_text(dl / ".tavu-indirme-AAAAAAAAAAAA" / "x.pdf.wkdownload", "partial");
  write_text(dl / ".tavu-indirme-AAAAAAAAAAAA" / "inner" / "deeper" / "f", "f");
  write_text(tmp / "keep.txt", "keep");
  fs::create_directories(tmp / "outside");
  write_text(tmp / "outside" / "f", "outside");
  fs::create_symlink(tmp / "keep.txt", dl / ".tavu-indirme-AAAAAAAAAAAA" / "link");
  fs::create_symlink(tmp / "outside", dl / ".tavu-indirme-AAAAAAAAAAAA" / "inner" / "dirlink");
  fs::create_symlink(tmp / "outside", dl / ".tavu-indirme-BBBBBBBBBBBB");
  fs::create_directories(dl / ".tavu-indirme-short");
  fs::create_directories(dl / "tavu-indirme-CCCCCCCCCCCC");
  write_text(dl / ".tavu-indirme-DDDDDDDDDDDD", "a file of that name");
  write_text(dl / "karar.pdf", "the user's");
  auto running = PrivateDownload::create(dl, "r.pdf");
  ASSERT_TRUE(running) << running.error();
  webview_writes((*running)->destination("r.pdf"), "running");

  clear_private_folders(dl);

  std::vector<std::string> want = {".tavu-indirme-BBBBBBBBBBBB",
                                   ".tavu-indirme-DDDDDDDDDDDD",
                                   ".tavu-indirme-short",
                                   "karar.pdf",
                                   (*running)->folder().filename().native(),
                                   "tavu-indirme-CCCCCCCCCCCC"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(file_names(dl), want);
  EXPECT_EQ(read_all(tmp / "keep.txt"), "keep");
  EXPECT_EQ(read_all(tmp / "outside" / "f"), "outside");
  EXPECT_EQ(read_all((*running)->folder() / "r.pdf"), "running");
  EXPECT_TRUE(fs::is_symlink(dl / ".tavu-indirme-BBBBBBBBBBBB"));

  clear_private_folders(tmp / "missing");  // no folder: nothing to do
}

}  // namespace
