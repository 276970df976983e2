/*
 * Two synchronous page commands on the Downloads folder. save_download takes the call's raw body
 * as the file and its "x-name" header as the wished name, caps the size, and saves through
 * write_unique_file, answering the new path as a JSON string. download_reveal resolves both the
 * given path and the Downloads folder to real paths and opens the file manager only when the file
 * lies inside that folder.
 */
#include "src/downloads/commands.hpp"

#include <cstdlib>
#include <filesystem>

#include "framework/bridge/app_handle.hpp"
#include "framework/os/reveal.hpp"
#include "framework/text/percent.hpp"
#include "framework/text/utf8.hpp"
#include "src/downloads/files.hpp"

namespace tavu::downloads {

namespace {

// Only visible ASCII and tab may be decoded; anything else means the name is
// not trusted at all.
bool is_plain_header_value(std::string_view v) {
  // Each byte is read unsigned, so any byte of 0x80 or above fails; the name then stays empty and
  // sanitize_file_name turns it into FALLBACK_FILE_NAME.
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string path_text(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

std::filesystem::path canonical_or_empty(const std::filesystem::path& p) {
  // realpath with a null buffer allocates its result, resolving links, "." and ".."; a missing
  // file or folder gives the empty path, which the caller reports as not found.
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return {};
  std::filesystem::path out(real);
  std::free(real);
  return out;
}

// Whole components: /home/u/Downloads2 is not inside /home/u/Downloads.
bool is_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  // Both paths are walked in step; /home/u/Downloads/a.pdf against /home/u/Downloads matches all
  // three folder components and answers true.
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

}  // namespace

std::string decode_percent_name(std::string_view value) {
  return text::lossy_utf8(text::percent_decode(value));
}

Result<bridge::Json> save_download(bridge::AppHandle& app, const bridge::CommandCall& call) {
  std::string name;
  const bridge::RawBody* raw = call.raw_body();
  if (raw) {
    auto header = raw->header("x-name");
    if (header && is_plain_header_value(*header)) name = decode_percent_name(*header);
  }
  if (!raw) return fail("Geçersiz indirme.");
  // The size is checked before the Downloads folder is created or touched.
  if (raw->body.size() > MAX_DOWNLOAD_BYTES) return fail("Dosya çok büyük.");
  auto dir = downloads_dir(app);
  if (!dir) return std::move(dir).take_error();
  auto saved = write_unique_file(*dir, name, raw->body);
  if (!saved) return std::move(saved).take_error();
  // A path whose bytes are not valid UTF-8 reaches the page with U+FFFD in their place.
  return bridge::Json(path_text(*saved));
}

Result<bridge::Json> download_reveal(bridge::AppHandle& app, const std::string& path) {
  auto dir = downloads_dir(app);
  if (!dir) return std::move(dir).take_error();
  std::filesystem::path real_file = canonical_or_empty(path);
  std::filesystem::path real_dir = canonical_or_empty(*dir);
  if (real_file.empty() || real_dir.empty()) return fail("Dosya bulunamadı.");
  if (!is_inside(real_file, real_dir)) return fail("Dosya bulunamadı.");
  // The file manager gets the path as the caller gave it, not the canonical one.
  auto shown = os::reveal_in_file_manager({std::filesystem::path(path)});
  if (!shown) return std::move(shown).take_error();
  return bridge::Json(nullptr);
}

}  // namespace tavu::downloads
