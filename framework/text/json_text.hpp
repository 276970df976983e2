// JSON text for the page, which must be well-formed UTF-8.
#pragma once

#include <string>

namespace tavu::text {

// The compact text of a JSON value with ill-formed UTF-8 in its strings
// written as U+FFFD instead of throwing.
template <class BasicJson>
std::string json_text(const BasicJson& value) {
  return value.dump(-1, ' ', false, BasicJson::error_handler_t::replace);
}

}  // namespace tavu::text
