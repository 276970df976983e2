// Turning a wished file name into one that is safe to create in the Downloads
// folder, and the numbered forms used when a name is taken. Names are never
// refused: any text yields a usable name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavu::downloads {

inline constexpr std::size_t MAX_FILE_NAME_BYTES = 200;
inline constexpr std::string_view FALLBACK_FILE_NAME = "indirilen-dosya";

// Replaces the characters no file name may hold (the reserved punctuation of
// the Windows file system, all control characters and all format characters,
// general category Cf) by "_".
std::string replace_forbidden_chars(std::string_view name);

// Never empty, at most MAX_FILE_NAME_BYTES bytes, no forbidden character, no
// trailing "." or space, never "." or "..". Leading dots are removed once,
// before the second trim of white space, so dots that followed white space may
// still lead: ". .x" gives ".x", " . ..a" gives "..a".
std::string sanitize_file_name(std::string_view name);

struct StemAndExtension {
  std::string stem;
  std::string extension;  // from the last ".", dot included; "" when none
};

// A leading dot alone does not start an extension (".env" has none).
StemAndExtension split_stem_extension(std::string_view name);

// "{stem} ({n}){ext}".
std::string numbered_name(const StemAndExtension& parts, std::uint64_t n);

}  // namespace tavu::downloads
