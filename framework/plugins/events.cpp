// Events between pages and the native side, over the event hub.
#include "framework/bridge/events.hpp"

#include "framework/bridge/args.hpp"
#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

namespace {

// Requires a string "event" argument and refuses the empty string; an error from arg_string passes
// through unchanged.
Result<std::string> event_name(const bridge::CommandCall& call) {
  auto e = bridge::arg_string(call, "event");
  if (!e) return e;
  if (e->empty()) return fail("event name must not be empty");
  return e;
}

// emit_to's target: a web view label, or an object carrying one.
Result<std::string> target_label(const bridge::CommandCall& call) {
  // target is required. A bare string is the label itself, and an object is searched for a string
  // label field; anything else, including an object whose label is missing or not a string, is
  // refused as a target argument error.
  auto t = bridge::arg_json(call, "target");
  if (!t) return std::move(t).take_error();
  if (t->is_string()) return t->get<std::string>();
  if (t->is_object()) {
    auto l = t->find("label");
    if (l != t->end() && l->is_string()) return l->get<std::string>();
  }
  return fail(bridge::arg_error(call, "target", "expected a label or an object with a label"));
}

}  // namespace

void register_event_commands(Router& r) {
  // Answers with whatever EventHub::listen returns for the caller's web view label and the event
  // name.
  r.add("event", "listen", [](bridge::CommandCall call, acl::CommandScope) {
    auto e = event_name(call);
    if (!e) return call.responder.reject(bridge::Json(e.error()));
    call.responder.resolve(bridge::EventHub::instance().listen(call.caller.webview_label, *e));
  });
  // Both the event name and the id must be valid before anything is removed; success answers null.
  r.add("event", "unlisten", [](bridge::CommandCall call, acl::CommandScope) {
    auto e = event_name(call);
    if (!e) return call.responder.reject(bridge::Json(e.error()));
    auto id = bridge::arg_u64(call, "id");
    if (!id) return call.responder.reject(bridge::Json(id.error()));
    bridge::EventHub::instance().unlisten(call.caller.webview_label, *e, *id);
    call.responder.resolve(nullptr);
  });
  r.add("event", "emit", [](bridge::CommandCall call, acl::CommandScope) {
    auto e = event_name(call);
    if (!e) return call.responder.reject(bridge::Json(e.error()));
    // payload is optional, so an absent payload is emitted as JSON null.
    auto payload = bridge::arg_opt_json(call, "payload");
    if (!payload) return call.responder.reject(bridge::Json(payload.error()));
    bridge::EventHub::instance().emit(*e, *payload);
    call.responder.resolve(nullptr);
  });
  r.add("event", "emit_to", [](bridge::CommandCall call, acl::CommandScope) {
    // The target is checked before the event name, so a call where both are wrong reports the
    // target error.
    auto target = target_label(call);
    if (!target) return call.responder.reject(bridge::Json(target.error()));
    auto e = event_name(call);
    if (!e) return call.responder.reject(bridge::Json(e.error()));
    auto payload = bridge::arg_opt_json(call, "payload");
    if (!payload) return call.responder.reject(bridge::Json(payload.error()));
    bridge::EventHub::instance().emit_to(*target, *e, *payload);
    call.responder.resolve(nullptr);
  });
}

}  // namespace tavu::plugins
