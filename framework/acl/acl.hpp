// Deciding one call against the command rights.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/rights.hpp"
#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"

namespace tavu::acl {

// `*` matches any run of characters (also none); everything else matches
// itself, case-sensitively.
bool pattern_matches(std::string_view pattern, std::string_view text);

// The scope a granted command runs with: the command scopes of the grants that
// applied together with the area's global scope.
struct CommandScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  // Not denied, and allowed by at least one pattern. An empty scope allows nothing.
  bool allows(std::string_view url) const;
};

// Splits "plugin:<area>|<name>"; nothing for any other form.
std::optional<CommandId> parse_plugin_command(std::string_view full_name);

// Whether the grant applies to this caller: its window (or web view) label and
// the page's origin.
bool grant_applies(const CommandGrant& grant, const bridge::Caller& caller);

// The scope of the command for this caller, or the refusal message (which
// names the command as the page called it).
Result<CommandScope> evaluate(const CommandRights& rights, const CommandId& command,
                              const bridge::Caller& caller, std::string_view full_name);

}  // namespace tavu::acl
