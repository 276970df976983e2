/*
 * Turns a WireCall into a CommandCall. The name is made valid UTF-8, the caller is checked, and
 * the body is either kept raw with filtered headers or decoded as JSON arguments. The call then
 * goes to handle_invoke with the dispatcher. Every refusal reaches the responder as a rejection
 * whose text is valid UTF-8, and encode_answer flattens an Answer into the WireAnswer the
 * transport sends.
 */
#include "framework/bridge/transport.hpp"

#include "framework/bridge/decode.hpp"
#include "framework/bridge/wire.hpp"
#include "framework/text/ascii.hpp"
#include "framework/text/json_text.hpp"
#include "framework/text/percent.hpp"
#include "framework/text/utf8.hpp"

namespace tavu::bridge {

namespace {

// The call headers a command sees: the x- ones, names lower-cased, as text.
Headers call_headers(Headers given) {
  Headers out;
  for (auto& [k, v] : given) {
    // Names are lowered before the prefix test, so X-Trace and x-trace both pass; every other
    // header, the body-length one included, is dropped.
    std::string key = text::ascii_lowered(std::move(k));
    if (key.starts_with(wire::CALL_HEADER_PREFIX)) {
      out.emplace_back(text::lossy_utf8(key), text::lossy_utf8(v));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> name_from_path(std::string_view escaped) {
  auto name = text::percent_decode_exact(escaped);
  // The NUL check runs on the decoded bytes, so an escaped "%00" is caught too.
  if (!name || name->find('\0') != std::string::npos) return std::nullopt;
  return name;
}

bool admits(const std::optional<Caller>& caller) { return caller && caller->local; }

Headers headers_from_json(std::string_view text) {
  Headers out;
  auto h = decode_json(text);
  // Text that fails to decode, or is not an object, yields no headers rather than an error: "[1]"
  // gives none.
  if (!h || !h->is_object()) return out;
  for (auto& [k, v] : h->items()) {
    // {"x-a":"1","x-b":2} keeps only x-a.
    if (v.is_string()) out.emplace_back(k, v.get<std::string>());
  }
  return out;
}

void handle_wire_call(WireCall wire, const std::optional<Caller>& caller,
                      std::shared_ptr<AppHandle> app, const Responder& responder,
                      Dispatcher dispatch) {
  CommandCall call;
  // Converted before the admission check, so even a refusal names the command in valid UTF-8.
  call.name = text::lossy_utf8(wire.name);
  // Admission comes before the body is touched; a refused call's body is never parsed.
  if (!admits(caller)) {
    responder.reject(Json(not_allowed_message(call.name)));
    return;
  }
  if (wire.raw) {
    call.args = RawBody{std::move(wire.body), call_headers(std::move(wire.headers))};
  } else {
    auto args = parse_arguments(std::string_view(wire.body));
    if (!args) {
      responder.reject(Json(invalid_arguments_message(call.name, args.error())));
      return;
    }
    call.args = std::move(args).value();
  }
  // admits has already shown that caller holds a value.
  call.caller = *caller;
  call.app = std::move(app);
  call.responder = responder;
  // handle_invoke routes plugin commands to the router and checks locality again before
  // dispatching the rest.
  handle_invoke(std::move(call), dispatch);
}

void refuse_wire_call(std::string_view name, const Responder& responder) {
  responder.reject(Json(not_allowed_message(text::lossy_utf8(name))));
}

void refuse_long_name(const Responder& responder) {
  responder.reject(Json("a command name longer than " + std::to_string(MAX_WIRE_NAME_BYTES) +
                        " bytes is not allowed"));
}

void reject_escaped(const Responder& responder, std::string_view what) {
  responder.reject(Json("the call failed: " + text::lossy_utf8(what)));
}

WireAnswer encode_answer(Answer a) {
  WireAnswer w;
  // Every kind but a rejection settles the promise; only bytes answers are raw, all others are
  // written out as JSON text.
  w.ok = a.kind != Answer::Kind::rejection;
  w.raw = a.kind == Answer::Kind::bytes;
  if (w.raw) {
    w.bytes = std::move(a.bytes);
  } else {
    w.json = text::json_text(a.json);
  }
  return w;
}

}  // namespace tavu::bridge
