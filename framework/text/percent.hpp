// Percent-decoding of URL text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavu::text {

// WHATWG URL §1.3 "percent-decode": "%" and two hexadecimal digits become
// that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s);

// The same, but nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_exact(std::string_view s);

}  // namespace tavu::text
