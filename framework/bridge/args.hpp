// Reading a call's named arguments: the one set of readers that commands and
// plugins share. Each either yields the value or rejects with a message that
// names the key and the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"

namespace tavu::bridge {

// "invalid argument `key` for command `name`: reason".
std::string arg_error(const CommandCall& call, std::string_view key, std::string_view reason);
// The message for a required key that the call does not carry.
std::string missing_arg_error(const CommandCall& call, std::string_view key);

// A required key fails when it is absent, when the arguments are not an
// object, or when the call carries a raw body; an optional one is then empty
// (or null), except beside a raw body.
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key);
Result<std::vector<std::string>> arg_string_list(const CommandCall& call, std::string_view key);
// Any JSON value; the optional form gives null for an absent key.
Result<Json> arg_json(const CommandCall& call, std::string_view key);
Result<Json> arg_opt_json(const CommandCall& call, std::string_view key);
// A JSON integer from 0 up.
Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
// The id of a page-held resource, under "rid".
Result<std::uint32_t> arg_rid(const CommandCall& call);

}  // namespace tavu::bridge
