/*
 * Reads command arguments: lookup finds a key in the call's JSON object, and each reader checks
 * the JSON type and converts it. Every failure goes through arg_error, so messages share one form,
 * and type failures name the kind found and the kind expected. The two integer readers share
 * arg_uint, which differs only in its upper bound and wording.
 */
#include "framework/bridge/args.hpp"

#include <limits>

namespace tavu::bridge {

std::string arg_error(const CommandCall& call, std::string_view key, std::string_view reason) {
  std::string m = "invalid argument `";
  m.append(key).append("` for command `").append(call.name).append("`: ").append(reason);
  return m;
}

std::string missing_arg_error(const CommandCall& call, std::string_view key) {
  std::string reason = "command ";
  // The reason repeats the command name, e.g. key "path" on "open" gives "invalid argument `path`
  // for command `open`: command open missing required key path".
  reason.append(call.name).append(" missing required key ").append(key);
  return arg_error(call, key, reason);
}

namespace {

// All three number kinds read as "a number" in messages.
const char* json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

std::string type_error(const CommandCall& call, std::string_view key, const Json& v,
                       std::string_view expected) {
  std::string reason = "invalid type: ";
  reason.append(json_kind(v)).append(", expected ").append(expected);
  return arg_error(call, key, reason);
}

// The value under key; null when an optional key is absent.
Result<const Json*> lookup(const CommandCall& call, std::string_view key, bool optional) {
  // A raw body rejects even optional keys, since it has no named values to look in.
  if (call.has_raw_body()) {
    return fail(
        arg_error(call, key, "expected a value for the key, but the call carried a raw body"));
  }
  const Json& args = std::get<Json>(call.args);
  // Arguments that are not an object are treated as having no keys: required ones fail as missing,
  // optional ones yield null.
  if (args.is_object()) {
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  if (optional) return static_cast<const Json*>(nullptr);
  return fail(missing_arg_error(call, key));
}

Result<std::uint64_t> arg_uint(const CommandCall& call, std::string_view key, std::uint64_t max,
                               std::string_view expected) {
  auto v = lookup(call, key, false);
  if (!v) return std::move(v).take_error();
  const Json& j = **v;
  // Floats fail here even when whole, e.g. 3.0.
  if (!j.is_number_integer()) return fail(type_error(call, key, j, expected));
  // Checked first because a negative signed value read as unsigned becomes huge, e.g. -1 as
  // 2^64-1, which would pass the u64 bound.
  bool negative = !j.is_number_unsigned() && j.get<std::int64_t>() < 0;
  // E.g. rid 4294967296 is over the uint32 maximum and fails with "invalid value: 4294967296,
  // expected a resource id".
  if (negative || j.get<std::uint64_t>() > max) {
    std::string reason = "invalid value: ";
    reason.append(j.dump()).append(", expected ").append(expected);
    return fail(arg_error(call, key, reason));
  }
  return j.get<std::uint64_t>();
}

}  // namespace

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return std::move(v).take_error();
  if (!(*v)->is_string()) return fail(type_error(call, key, **v, "a string"));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, true);
  if (!v) return std::move(v).take_error();
  // An absent key and an explicit null both give an empty optional.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return fail(type_error(call, key, **v, "a string or null"));
  return std::optional<std::string>{(*v)->get<std::string>()};
}

Result<std::vector<std::string>> arg_string_list(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return std::move(v).take_error();
  const Json& j = **v;
  if (!j.is_array()) return fail(type_error(call, key, j, "a list of strings"));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // The first non-string element fails the whole list; no partial list is returned.
    if (!e.is_string()) {
      return fail(arg_error(
          call, key,
          std::string("invalid type: ") + json_kind(e) + " in the list, expected a string"));
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<Json> arg_json(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, false);
  if (!v) return std::move(v).take_error();
  return **v;
}

Result<Json> arg_opt_json(const CommandCall& call, std::string_view key) {
  auto v = lookup(call, key, true);
  if (!v) return std::move(v).take_error();
  // An absent key becomes JSON null, the same as an explicit null.
  return *v ? **v : Json(nullptr);
}

Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
  return arg_uint(call, key, std::numeric_limits<std::uint64_t>::max(), "a non-negative integer");
}

Result<std::uint32_t> arg_rid(const CommandCall& call) {
  auto v = arg_uint(call, "rid", std::numeric_limits<std::uint32_t>::max(), "a resource id");
  if (!v) return std::move(v).take_error();
  // The cast cannot truncate, since arg_uint capped the value at the uint32 maximum.
  return static_cast<std::uint32_t>(*v);
}

}  // namespace tavu::bridge
