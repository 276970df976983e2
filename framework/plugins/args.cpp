/*
 * Reads named arguments out of a command call's JSON object. find looks a key up, and the public
 * readers turn an absent key into an error, a null, or a checked number.
 */
#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

namespace {

// Refuses a raw-body call; otherwise gives a pointer into call.args for the key, or nullptr when
// the args are not an object or lack the key, so absence is a success here, not an error.
Result<const Json*> find(const CommandCall& call, std::string_view key) {
  if (call.has_raw_body()) {
    return fail(arg_error(call, key, "expected a value for the key, but the call carried a raw body"));
  }
  const Json& args = std::get<Json>(call.args);
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return static_cast<const Json*>(nullptr);
}

}  // namespace

Result<Json> arg_json(const CommandCall& call, std::string_view key) {
  auto v = find(call, key);
  if (!v) return std::move(v).take_error();
  if (!*v) {
    std::string reason = "command ";
    reason.append(call.name).append(" missing required key ").append(key);
    return fail(arg_error(call, key, reason));
  }
  return **v;
}

Result<Json> arg_opt_json(const CommandCall& call, std::string_view key) {
  auto v = find(call, key);
  if (!v) return std::move(v).take_error();
  // An absent optional key reads as JSON null, the same as an explicit null.
  if (!*v) return Json(nullptr);
  return **v;
}

Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
  auto v = arg_json(call, key);
  if (!v) return std::move(v).take_error();
  // A signed integer passes only when it is at least zero: 5 stored as signed is accepted, while
  // -1 is refused before get<uint64_t> could wrap it.
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    return fail(arg_error(call, key, "invalid type, expected a non-negative integer"));
  }
  return v->get<std::uint64_t>();
}

Handler fixed_answer(Json value) {
  return [value = std::move(value)](CommandCall call, acl::CommandScope) {
    call.responder.resolve(value);
  };
}

}  // namespace tavu::plugins
