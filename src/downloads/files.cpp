/*
 * Finds or creates the Downloads folder and creates new files in it without replacing anything.
 * choose_unique_path picks the plain or a numbered name that is free both on disk and in the table
 * of in-flight web-view downloads. create_unique_file holds the InFlightDownloads lock while it
 * chooses and creates, and retries when the exclusive create loses the name to another process.
 * write_unique_file sanitizes the name, creates the file, writes the bytes and deletes the file if
 * writing fails.
 */
#include "src/downloads/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "framework/bridge/app_handle.hpp"
#include "framework/os/paths.hpp"
#include "src/downloads/naming.hpp"

namespace tavu::downloads {

namespace testing {
void (*before_create)(const std::filesystem::path& chosen) = nullptr;
}

Result<std::filesystem::path> downloads_dir(bridge::AppHandle& app) {
  auto dir = app.download_dir();
  if (!dir) return dir;
  std::error_code ec;
  // Succeeds without error when the folder already exists; the error_code form reports failure
  // instead of throwing.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(os::os_error_text(ec.value()));
  return dir;
}

namespace {

// Anything at the path counts, a dangling symbolic link included: the
// exclusive create would refuse it, so choosing it would only burn attempts.
bool exists_on_disk(const std::filesystem::path& p) {
  struct stat st;
  // lstat does not follow links, so a link pointing nowhere still counts as taken.
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_taken(const InFlightDownloads::Lock& held, const std::filesystem::path& p) {
  return exists_on_disk(p) || is_claimed_by_download(held, p);
}

// Writes everything; on failure answers the error text.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os::os_error_text(errno));
    }
    // A zero-byte write with bytes left would otherwise loop forever.
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> choose_unique_path(const InFlightDownloads::Lock& held,
                                                        const std::filesystem::path& dir,
                                                        std::string_view name) {
  std::filesystem::path plain = dir / name;
  if (!is_taken(held, plain)) return plain;
  StemAndExtension parts = split_stem_extension(name);
  // For "report.pdf" the candidates are "report (1).pdf", "report (2).pdf" and so on; ".env" has
  // no extension and gives ".env (1)".
  for (std::uint64_t n = 1; n <= MAX_NAME_NUMBER; ++n) {
    std::filesystem::path candidate = dir / numbered_name(parts, n);
    if (!is_taken(held, candidate)) return candidate;
  }
  return std::nullopt;
}

Result<CreatedFile> create_unique_file(const std::filesystem::path& dir, std::string_view name) {
  // The lock stays held through the open, so no other chooser can pick this name between the check
  // and the create.
  auto lock = InFlightDownloads::lock();
  for (int attempt = 0; attempt < MAX_SAVE_ATTEMPTS; ++attempt) {
    std::optional<std::filesystem::path> chosen = choose_unique_path(lock, dir, name);
    // Every numbered form is taken, so further attempts cannot succeed.
    if (!chosen) break;
    const std::filesystem::path& path = *chosen;
    if (testing::before_create) testing::before_create(path);
    int fd;
    do {
      // O_EXCL fails with EEXIST if anything is at the path, a dangling link included; 0666 is
      // further reduced by the umask.
      fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return CreatedFile{std::move(path), fd};
    // EEXIST: someone outside this process took the name after our check.
    if (errno != EEXIST) return fail(os::os_error_text(errno));
  }
  return fail("Dosya kaydedilemedi.");
}

Result<std::filesystem::path> write_unique_file(const std::filesystem::path& dir,
                                                std::string_view wished_name,
                                                std::string_view bytes) {
  // Once created, the file is on disk, so the next chooser sees it; the write
  // itself holds up nobody.
  auto created = create_unique_file(dir, sanitize_file_name(wished_name));
  if (!created) return std::move(created).take_error();
  auto written = write_all(created->fd, bytes);
  if (!written) {
    ::unlink(created->path.c_str());
    ::close(created->fd);
    return std::move(written).take_error();
  }
  ::close(created->fd);
  return std::move(created->path);
}

}  // namespace tavu::downloads
