// Turning what a transport read off the wire into text and JSON the rest of
// the program can trust: command names and header values as valid UTF-8, the
// call's named arguments as JSON.
#pragma once

#include <string>
#include <string_view>

#include "framework/bridge/call.hpp"

namespace tavu::bridge {

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, as a
// browser decodes them. Strings in a Json must be valid for it to be written.
std::string valid_utf8(std::string_view bytes);

// The named arguments of a call from their JSON text; empty text is an empty
// object. A lone surrogate escape ("\ud800", which JSON.stringify writes for a
// string cut inside an emoji) and ill-formed UTF-8 become U+FFFD, as the
// page's own strings do when handed to any web API. Text that is not JSON is
// an error (the parser's reason).
Result<Json> parse_arguments(std::string_view text);

// "invalid arguments for command `name`: the call's body is not JSON (reason)"
std::string not_json_message(std::string_view name, std::string_view reason);

}  // namespace tavu::bridge
