// libFuzzer target for the bridge's call decoding, as both transports use it.
// Input: one flag byte (bit 0 raw body, bits 1-2 caller: none, local,
// outside; bit 3 headers as the channel's JSON), the command name up to the
// first newline, then for raw calls header lines "name: value" up to an empty
// line (or one line of JSON), then the body.
// Every call must be settled exactly once, and every text that reaches a
// command or the page must be valid UTF-8 (a strict JSON dump never throws).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge/decode.hpp"
#include "framework/bridge/transport.hpp"
#include "framework/text/utf8.hpp"

using namespace tavu;

namespace {

[[noreturn]] void die(const char* what) {
  (void)what;
  __builtin_trap();
}

void must_dump(const bridge::Json& j) {
  try {
    (void)j.dump();
  } catch (const std::exception&) {
    die("text that is not UTF-8 got through");
  }
}

struct Recorder final : bridge::AnswerSink {
  int count = 0;
  bridge::Answer last;
  void deliver(bridge::Answer a) override {
    ++count;
    last = std::move(a);
  }
};

bool g_dispatched = false;

bool dispatch(bridge::CommandCall call) {
  g_dispatched = true;
  must_dump(bridge::Json(call.name));
  if (const bridge::RawBody* raw = call.raw_body()) {
    for (const auto& [k, v] : raw->headers) {
      if (!k.starts_with("x-")) die("a header that is not a call header");
      for (char c : k) {
        if (c >= 'A' && c <= 'Z') die("a header name not in lower case");
      }
      must_dump(bridge::Json(k));
      must_dump(bridge::Json(v));
    }
  } else {
    must_dump(std::get<bridge::Json>(call.args));
  }
  if (call.name == "hold") return true;  // taken and never settled, as relaunch_app
  if (call.name == "unknown") return false;
  call.responder.resolve(std::get_if<bridge::Json>(&call.args) ? std::get<bridge::Json>(call.args)
                                                               : bridge::Json(nullptr));
  return true;
}

// Levels of arrays and objects (inputs are small enough to recurse over).
size_t depth(const bridge::Json& j) {
  size_t deepest = 0;
  if (j.is_structured()) {
    for (const auto& e : j) deepest = std::max(deepest, depth(e));
    return deepest + 1;
  }
  return 0;
}

std::string_view take_line(std::string_view& s) {
  auto nl = s.find('\n');
  std::string_view line = s.substr(0, nl);
  s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned flags = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

  bridge::WireCall wire;
  wire.name = std::string(take_line(in));
  wire.raw = flags & 1;
  if (wire.raw) {
    if (flags & 8) {
      wire.headers = bridge::headers_from_json(take_line(in));
    } else {
      while (!in.empty()) {
        std::string_view line = take_line(in);
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        wire.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
    }
  }
  wire.body = std::string(in);

  // The decoder alone: what the library parses as it is keeps its value (key
  // order included) unless it nests too deep; text repairs are valid UTF-8,
  // and so is every value that comes out.
  if (!wire.raw) {
    auto args = bridge::parse_arguments(wire.body);
    bridge::Json plain = bridge::Json::parse(wire.body, nullptr, false);
    if (!plain.is_discarded()) {
      if (depth(plain) > bridge::MAX_JSON_DEPTH) {
        if (args) die("a value nested too deep got through");
      } else if (!args || *args != plain) {
        die("a parse changed a valid text");
      }
    }
    if (args) must_dump(*args);
    if (!args) must_dump(bridge::Json(args.error()));
  }
  // The name as the bridge scheme's path would carry it: never a NUL out.
  if (auto from_path = bridge::name_from_path(wire.name)) {
    if (from_path->find('\0') != std::string::npos) die("a NUL in a name from the path");
  }
  std::string valid = text::lossy_utf8(wire.name);
  if (text::lossy_utf8(valid) != valid) die("lossy_utf8 is not stable");
  must_dump(bridge::Json(valid));

  std::optional<bridge::Caller> caller;
  switch ((flags >> 1) & 3) {
    case 1:
      caller = bridge::Caller{"main", "main", "tavu://localhost/", true};
      break;
    case 2:
      caller = bridge::Caller{"kaynak", "kaynak", "https://kaynak.test/", false};
      break;
    default:
      break;
  }
  bool hold_name = wire.name == "hold";
  auto sink = std::make_shared<Recorder>();
  g_dispatched = false;
  bridge::handle_wire_call(std::move(wire), caller, nullptr, bridge::Responder(sink), dispatch);
  if (g_dispatched && !(caller && caller->local)) die("an outside call reached the dispatcher");
  // Only a call that the dispatcher took and kept goes unsettled.
  if (sink->count != (g_dispatched && hold_name ? 0 : 1))
    die("a call was not settled exactly once");
  if (sink->count) {
    auto encoded = bridge::encode_answer(sink->last);
    if (!encoded.raw) must_dump(bridge::Json::parse(encoded.json));
  }
  return 0;
}
