/*
 * Decides whether one command call may run, and with which address scope. `evaluate` first refuses
 * the call if any applicable entry in the denied table matches. Otherwise at least one grant for
 * the command must apply to the caller, as judged by `grant_applies`. The command scopes of every
 * applicable grant are then merged with the area's global scope into one `CommandScope`. That
 * scope's `allows` checks deny patterns before allow patterns, and all matching goes through the
 * `*` wildcard matcher defined here.
 */
#include "framework/acl/acl.hpp"

namespace tavu::acl {

// On a mismatch after a `*`, the match restarts just past that star, with the star taking one more
// text character. For example, "a*c" against "abbc": 'a' matches, then the star records t=1, 'c'
// fails on t=1 and t=2, then matches at t=3, giving true. An empty pattern matches only empty
// text.
bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last `*` seen.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Any stars left at the end can match nothing, so "ab*" matches "ab".
  return p == pattern.size();
}

namespace {

// An empty pattern list matches nothing, so a grant with no window or web view patterns never
// applies.
bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (pattern_matches(p, text)) return true;
  }
  return false;
}

// Appends both lists as they are; duplicate patterns are kept and do no harm to matching.
void add_scope(CommandScope& out, const UrlScope& s) {
  out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
  out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
}

}  // namespace

bool CommandScope::allows(std::string_view url) const {
  // A deny match wins over any allow match.
  return !any_matches(deny, url) && any_matches(allow, url);
}

std::optional<CommandId> parse_plugin_command(std::string_view full_name) {
  constexpr std::string_view PREFIX = "plugin:";
  if (!full_name.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = full_name.substr(PREFIX.size());
  size_t bar = rest.find('|');
  // Rejects a missing bar, an empty area or an empty name. "plugin:fs|read" gives {"fs", "read"},
  // and any later bars stay in the name because only the first is split on.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return CommandId{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool grant_applies(const CommandGrant& grant, const bridge::Caller& caller) {
  // A local grant applies only to local callers; a remote grant needs a non-local caller whose
  // page address matches its pattern.
  bool context_ok = grant.context == ExecutionContext::local
                        ? caller.local
                        : !caller.local && pattern_matches(grant.remote_url, caller.page_url);
  if (!context_ok) return false;
  return any_matches(grant.windows, caller.window_label) ||
         any_matches(grant.webviews, caller.webview_label);
}

Result<CommandScope> evaluate(const CommandRights& rights, const CommandId& command,
                              const bridge::Caller& caller, std::string_view full_name) {
  auto refuse = [&] { return fail(bridge::not_allowed_message(full_name)); };

  // Any applicable denial refuses the call, even when a grant would also apply.
  if (auto d = rights.denied.find(command); d != rights.denied.end()) {
    for (const auto& g : d->second) {
      if (grant_applies(g, caller)) return refuse();
    }
  }
  auto it = rights.grants.find(command);
  if (it == rights.grants.end()) return refuse();

  CommandScope scope;
  bool applied = false;
  for (const auto& g : it->second) {
    if (!grant_applies(g, caller)) continue;
    applied = true;
    if (g.scope) {
      // A grant that names a scope missing from the table contributes nothing.
      if (auto s = rights.command_scopes.find(*g.scope); s != rights.command_scopes.end()) {
        add_scope(scope, s->second);
      }
    }
  }
  // Grants exist for the command but none fit this caller. A grant that applies without a scope
  // still permits the call.
  if (!applied) return refuse();
  // The area's global scope is added only once some grant has applied, so it never grants anything
  // by itself.
  if (auto gs = rights.global_scopes.find(command.area); gs != rights.global_scopes.end()) {
    add_scope(scope, gs->second);
  }
  return scope;
}

}  // namespace tavu::acl
