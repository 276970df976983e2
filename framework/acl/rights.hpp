// The command-rights table: which framework and plugin commands a page may
// call, from which window, from pages of which origin, and within which
// address scopes. The manifest fills one in; the framework only reads it.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavu::acl {

// Allowed and denied address patterns; `*` stands for any run of characters.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

enum class ExecutionContext { local, remote };

// One grant of one command.
struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  // For a remote grant: the pattern the page's address must match.
  std::string remote_url;
  std::vector<std::string> windows;   // patterns for the calling window's label
  std::vector<std::string> webviews;  // patterns for the calling web view's label
  std::optional<unsigned> scope;      // number of a command scope
};

// A framework or plugin command: its area ("window") and its name ("inner_size").
struct CommandId {
  std::string area;
  std::string name;
  auto operator<=>(const CommandId&) const = default;
};

// The whole table; immutable once built.
struct CommandRights {
  std::map<CommandId, std::vector<CommandGrant>> grants;
  std::map<CommandId, std::vector<CommandGrant>> denied;
  std::map<unsigned, UrlScope> command_scopes;
  // Per area: a scope that every command of that area runs with.
  std::map<std::string, UrlScope> global_scopes;
  // Whether the system's own commands are under the table as well.
  bool own_commands_under_table = false;
};
}  // namespace tavu::acl
