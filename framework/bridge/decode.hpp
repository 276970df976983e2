// Turning what a transport read off the wire into text and JSON the rest of
// the program can trust: command names and header values as valid UTF-8, the
// call's named arguments as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/bridge/call.hpp"

namespace tavu::bridge {

// How deeply a page's JSON may nest (arrays and objects, the outermost one
// counting as the first level). Copying and writing out a Json recurse once a
// level on the main thread; this keeps that far from the end of its stack and
// is still deeper than any real call nests.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// A page's JSON text as a Json, in one pass and in time linear in its size:
// an object keeps the order of its keys, and a repeated key keeps its first
// place and takes its last value, as the library's own parser has it. Text
// that is not JSON, or that nests deeper than MAX_JSON_DEPTH, is an error
// that says which (a reason to follow "invalid arguments for command ...: ").
Result<Json> decode_json(std::string_view text);

// The named arguments of a call from their JSON text, as decode_json reads
// them; empty text is an empty object. A lone surrogate escape ("\ud800",
// which JSON.stringify writes for a string cut inside an emoji) and
// ill-formed UTF-8 become U+FFFD, as the page's own strings do when handed to
// any web API.
Result<Json> parse_arguments(std::string_view text);

// "invalid arguments for command `name`: reason", with a reason that
// parse_arguments gave.
std::string invalid_arguments_message(std::string_view name, std::string_view reason);

}  // namespace tavu::bridge
