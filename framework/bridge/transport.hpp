// The one call path of the bridge's transports (the scheme and the fast
// channel): a transport reads a call off the wire into a WireCall, hands it
// here with the caller and a responder, and sends what encode_answer makes
// of the answer. Decoding, refusals and the answer's form are decided here
// only, so both transports behave alike.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/bridge/call.hpp"
#include "framework/bridge/invoke.hpp"

namespace tavu::bridge {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One call as a transport read it: any bytes, nothing checked yet.
struct WireCall {
  std::string name;  // unescaped
  bool raw = false;
  Bytes body;       // the JSON text of the arguments, or the raw bytes
  Headers headers;  // raw calls: the request's headers, names in any case
};

// The longest command name a transport takes, in the bytes it arrives in
// (URI-escaped on the bridge scheme); a longer one is refused from its length
// alone, before anything is made of it. Every name of ours is far shorter.
inline constexpr std::size_t MAX_WIRE_NAME_BYTES = 256;

// A command name from the bridge scheme's path, where it is URI-escaped: its
// bytes, or nullopt when an escape is malformed or the name holds a NUL,
// which the other transport cannot carry.
std::optional<std::string> name_from_path(std::string_view escaped);

// Whether a transport reads the call at all. Only a local page of one of our
// views can hold a right, so every other caller is refused from what is known
// before the body: reading some bodies (Blob-backed ones) ends the process,
// and a large one costs its size.
bool admits(const std::optional<Caller>& caller);

// A raw call's headers as the channel carries them (a JSON object); values
// that are not strings are left out, as a fetch request cannot carry them.
Headers headers_from_json(std::string_view text);

// Decodes the call and hands it to the invoke handler. A caller that is not
// admitted is refused as not allowed, arguments that are not JSON as such;
// every answer and refusal goes through the responder.
void handle_wire_call(WireCall wire, const std::optional<Caller>& caller,
                      std::shared_ptr<AppHandle> app, const Responder& responder,
                      Dispatcher dispatch);

// The refusal of a call that is not let through at all (a caller not
// admitted, a wrong origin, method or address), by the name's bytes.
void refuse_wire_call(std::string_view name, const Responder& responder);
// The refusal of a name longer than MAX_WIRE_NAME_BYTES, which it does not repeat.
void refuse_long_name(const Responder& responder);

// What escaped while a call was under way, as its rejection.
void reject_escaped(const Responder& responder, std::string_view what);

// An answer as the transports send it.
struct WireAnswer {
  bool ok = false;   // settles (true) or rejects the page's promise
  bool raw = false;  // bytes rather than JSON text
  std::string json;  // the JSON text (never throws on invalid UTF-8)
  Bytes bytes;
};
WireAnswer encode_answer(Answer answer);

}  // namespace tavu::bridge
