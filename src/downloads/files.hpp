// The Downloads folder, the choice of a free name in it, and the creation of
// a new file there without ever overwriting one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/core/result.hpp"
#include "src/downloads/in_flight.hpp"

namespace tavu::bridge {
class AppHandle;
}

namespace tavu::downloads {

inline constexpr int MAX_SAVE_ATTEMPTS = 50;

// The Downloads folder as the platform names it, created with its parents
// when missing; not canonicalised.
Result<std::filesystem::path> downloads_dir(bridge::AppHandle& app);

// The highest number a name is given: far more copies of one name than any
// real folder holds, and a bound on the search under the lock that every
// saver shares (a few milliseconds at most).
inline constexpr std::uint64_t MAX_NAME_NUMBER = 10'000;

// dir/name when nothing is there and no download in flight claims it, else
// the first free "{stem} ({n}){ext}" with n up to MAX_NAME_NUMBER; nothing
// when all of them are taken. `name` is already sanitized. The caller holds
// the lock of InFlightDownloads.
std::optional<std::filesystem::path> choose_unique_path(const InFlightDownloads::Lock& held,
                                                        const std::filesystem::path& dir,
                                                        std::string_view name);

// Creates a new, empty file in `dir` under `name` (already sanitized) or a
// numbered form of it, never replacing anything, and answers its path and its
// open descriptor (the caller closes it). Chooses under the lock of
// InFlightDownloads, which it takes itself, and gives up after
// MAX_SAVE_ATTEMPTS names taken behind its back.
struct CreatedFile {
  std::filesystem::path path;
  int fd = -1;
};
Result<CreatedFile> create_unique_file(const std::filesystem::path& dir, std::string_view name);

// Creates a new file in `dir` under the sanitized form of `wished_name` (or a
// numbered form of it) and writes `bytes` into it. Answers the new file's
// path. A file that cannot be written completely is removed.
Result<std::filesystem::path> write_unique_file(const std::filesystem::path& dir,
                                                std::string_view wished_name,
                                                std::string_view bytes);

namespace testing {
// Called between the choice of a path and its creation (for a download of
// the main window's web view: its claim); lets tests create files "behind our
// back" or make the choice fail. Null in the program.
extern void (*before_create)(const std::filesystem::path& chosen);
}  // namespace testing

}  // namespace tavu::downloads
