// Hooks for tests only: the program never sets them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "src/docfetch/safeguards.hpp"

namespace tavu::docfetch::testing {

struct Overrides {
  std::optional<std::chrono::milliseconds> timeout;  // instead of DOCUMENT_FETCH_TIMEOUT
  std::string ca_file;                               // trust anchors for test servers
  Lookup lookup;                                     // instead of the system lookup
};

void set_overrides(Overrides o);
void clear_overrides();

}  // namespace tavu::docfetch::testing
