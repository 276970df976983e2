// One command call from a page: its name, its arguments (named JSON values or
// a raw body with headers), who called, and the responder that settles it.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"

namespace tavu::bridge {

// Key order matters on the bridge ({found, logged_in, error}, {removed, skipped}).
using Json = nlohmann::ordered_json;

class AppHandle;

struct RawBody {
  Bytes body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  // The value of a header (name compared case-insensitively), if present.
  std::optional<std::string> header(std::string_view name) const;
};

// Who made the call: the calling web view's window, its current address, and
// whether that page belongs to the asset origin.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  bool local = false;
};

// What settles a page's promise.
struct Answer {
  enum class Kind { json, bytes, rejection };
  Kind kind = Kind::json;
  Json json;    // json and rejection
  Bytes bytes;  // bytes

  static Answer value(Json v) { return Answer{Kind::json, std::move(v), {}}; }
  static Answer raw(Bytes b) { return Answer{Kind::bytes, nullptr, std::move(b)}; }
  static Answer reject(Json v) { return Answer{Kind::rejection, std::move(v), {}}; }
};

// Where an answer goes (the transport of the bridge implements it).
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // Called once, from any thread; the sink moves the answer to the main thread.
  virtual void deliver(Answer answer) = 0;
};

// Settles one call exactly once. Copies share the call; later settles are
// ignored. Never settling is allowed (relaunch_app).
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<AnswerSink> sink)
      : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(Json v) const { settle(Answer::value(std::move(v))); }
  void resolve_bytes(Bytes b) const { settle(Answer::raw(std::move(b))); }
  void reject(Json v) const { settle(Answer::reject(std::move(v))); }
  void settle(Answer a) const {
    if (!state_ || state_->settled.exchange(true)) return;
    state_->sink->deliver(std::move(a));
  }
  bool settled() const { return state_ && state_->settled.load(); }

 private:
  struct State {
    explicit State(std::shared_ptr<AnswerSink> s) : sink(std::move(s)) {}
    std::shared_ptr<AnswerSink> sink;
    std::atomic<bool> settled{false};
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  std::variant<Json, RawBody> args;
  Caller caller;
  std::shared_ptr<AppHandle> app;
  Responder responder;

  bool has_raw_body() const { return std::holds_alternative<RawBody>(args); }
  const RawBody* raw_body() const { return std::get_if<RawBody>(&args); }
};

// Settling a call from a body's result: a value becomes the JSON (or raw)
// answer, a message becomes the rejection string.
inline void settle(const Responder& r, Result<Json> result) {
  if (result) {
    r.resolve(std::move(result).value());
  } else {
    r.reject(Json(result.error()));
  }
}

inline void settle_bytes(const Responder& r, Result<Bytes> result) {
  if (result) {
    r.resolve_bytes(std::move(result).value());
  } else {
    r.reject(Json(result.error()));
  }
}

// The framework's refusals.
std::string command_not_found_message(std::string_view name);
std::string not_allowed_message(std::string_view name);

}  // namespace tavu::bridge
