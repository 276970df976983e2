// The private folder of one web-view download. The web view writes a download
// (the file and its temporary names) only inside a folder made for that
// download alone, inside the Downloads folder so that the finished file stays
// on one file system: a link planted in the Downloads folder under any name
// the web view would use can no longer redirect its bytes. The finished file
// is moved out to a free name without replacing anything; whatever is left
// goes with the folder. A download also stops before it takes the last free
// space of the Downloads file system.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge/download_event.hpp"
#include "framework/core/result.hpp"
#include "src/downloads/in_flight.hpp"

namespace tavu::bridge {
class AppHandle;
}

namespace tavu::downloads {

// A private folder's name: the prefix and PRIVATE_FOLDER_RANDOM_CHARS ASCII
// letters and digits. Hidden, and recognisable to the clearing at start-up.
inline constexpr std::string_view PRIVATE_FOLDER_PREFIX = ".tavu-indirme-";
inline constexpr std::size_t PRIVATE_FOLDER_RANDOM_CHARS = 12;
bool is_private_folder_name(std::string_view name);

// A web-view download leaves at least min(1 GiB, 5% of the file system) free
// on the Downloads file system; other programs lose data on a full disk.
inline constexpr std::uint64_t FREE_SPACE_FLOOR_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t FREE_SPACE_FLOOR_PERCENT = 5;
std::uint64_t free_space_floor(std::uint64_t filesystem_bytes);
// False when another `piece` bytes would leave less than the floor free (as
// the user may use it: f_bavail).
bool leaves_free_space(const struct statvfs& fs, std::uint64_t piece);

// The file system is asked once per this many bytes written (and for the
// first piece): WebKit reports pieces of a few KiB.
inline constexpr std::uint64_t FREE_SPACE_CHECK_BYTES = std::uint64_t{1} << 20;

// What a download wrote in about the last second (the current and the
// previous half-second window): the web view goes on writing at that pace
// until a cancel reaches it, and the main thread may be late to check.
class RecentBytes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration WINDOW = std::chrono::milliseconds(500);
  void add(std::uint64_t bytes, Clock::time_point now);
  std::uint64_t bytes() const;

 private:
  Clock::time_point start_{};
  std::uint64_t current_ = 0;
  std::uint64_t previous_ = 0;
};

class PrivateDownload final : public bridge::WebviewDownloadJob {
 public:
  // Opens `downloads` and makes a new private folder in it for a download
  // whose file is to be called `name` (sanitized).
  static Result<std::shared_ptr<PrivateDownload>> create(const std::filesystem::path& downloads,
                                                         std::string name);
  PrivateDownload(const PrivateDownload&) = delete;
  PrivateDownload& operator=(const PrivateDownload&) = delete;
  // Removes the folder if it is still there.
  ~PrivateDownload() override;

  // Where the web view is to write: `file_name` inside the private folder.
  std::filesystem::path destination(std::string file_name);
  // The Downloads folder as it was given, and the private folder in it.
  const std::filesystem::path& downloads() const { return downloads_; }
  std::filesystem::path folder() const { return downloads_ / folder_name_; }

  // Whether the Downloads file system keeps its floor of free space after
  // another `piece` bytes and, on top, as much as the download wrote in about
  // the last second and what it may write until the next check. True when
  // the file system cannot tell.
  bool keeps_free_space(std::uint64_t piece);

  // Moves the finished file into the folder that holds the private one: under
  // `claimed` (a path this download claimed in InFlightDownloads) when that is
  // free, else under the first free name chosen like every other save's; never
  // replaces anything. Answers the file's new path. The caller holds the lock.
  Result<std::filesystem::path> move_into_downloads(
      const InFlightDownloads::Lock& held, const std::optional<std::filesystem::path>& claimed);

  // Removes the private folder and whatever is left in it. Idempotent.
  void remove() noexcept;

 private:
  PrivateDownload(std::filesystem::path downloads, std::string folder_name, int folder_fd,
                  std::string name);
  // The folder the private folder is in, opened afresh: a download holds one
  // descriptor only, and a page may start many downloads.
  int open_downloads() const;

  std::filesystem::path downloads_;
  std::string folder_name_;
  int folder_fd_;  // holds the folder's lock while the download runs
  std::string name_;
  std::string file_name_;
  RecentBytes recent_;
  std::uint64_t unchecked_ = FREE_SPACE_CHECK_BYTES;  // the first piece is checked
};

// Removes the private folders that runs ended during a download left in
// `downloads`: only real folders of ours by their name, on the Downloads
// folder's own file system, none that a running download (of any process)
// holds, and nothing followed through a link.
void clear_private_folders(const std::filesystem::path& downloads);

// clear_private_folders on the runtime's blocking pool, for the Downloads
// folder of the moment; nothing when there is none.
void clear_private_folders_later(bridge::AppHandle& app);

}  // namespace tavu::downloads
