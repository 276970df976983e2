#include "framework/bridge/call.hpp"

#include <strings.h>

namespace tavu {

std::optional<std::string> RawBody::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

std::string arg_error(const CommandCall& call, std::string_view key, std::string_view reason) {
  std::string m = "invalid argument `";
  m.append(key).append("` for command `").append(call.name).append("`: ").append(reason);
  return m;
}

namespace {

const char* json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

// The value under key, or the decoding error (raw body, not an object, missing).
Result<const Json*> lookup(const CommandCall& call, std::string_view key, bool optional) {
  if (call.has_raw_body()) {
    return fail(arg_error(call, key, "expected a value for the key, but the call carried a raw body"));
  }
  const Json& args = std::get<Json>(call.args);
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  if (optional) return static_cast<const Json*>(nullptr);
  std::string reason = "command ";
  reason.append(call.name).append(" missing required key ").append(key);
  return fail(arg_error(call, key, reason));
}

}  // namespace

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return std::move(v).take_error();
  if (!(*v)->is_string()) {
    return fail(arg_error(call, key, std::string("invalid type: ") + json_kind(**v) +
                                         ", expected a string"));
  }
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, true);
  if (!v) return std::move(v).take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) {
    return fail(arg_error(call, key, std::string("invalid type: ") + json_kind(**v) +
                                         ", expected a string or null"));
  }
  return std::optional<std::string>{(*v)->get<std::string>()};
}

Result<std::vector<std::string>> arg_string_list(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return std::move(v).take_error();
  const Json& j = **v;
  if (!j.is_array()) {
    return fail(arg_error(call, key, std::string("invalid type: ") + json_kind(j) +
                                         ", expected a list of strings"));
  }
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_string()) {
      return fail(arg_error(call, key, std::string("invalid type: ") + json_kind(e) +
                                           " in the list, expected a string"));
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::string command_not_found_message(std::string_view name) {
  std::string m = "command ";
  m.append(name).append(" not found");
  return m;
}

std::string not_allowed_message(std::string_view name) {
  std::string m = "command ";
  m.append(name).append(" not allowed by the access list");
  return m;
}

}  // namespace tavu
