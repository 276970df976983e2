// The compiled-in rights of the main window, checked as data.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "manifest/rights.hpp"

namespace {

using tavu::acl::CommandId;
using tavu::acl::ExecutionContext;

// Pins the table that `build_command_rights` compiles in. It checks the number of commands and
// grants per area, and that every grant is local to the window `main` with no webview patterns and
// nothing denied. It also checks which grants point at which scope ids, the patterns of those
// scopes and of the global `opener` scope, and the commands that must stay ungranted. Any change
// to the compiled-in rights has to be mirrored here.
TEST(RightsTable, CountsByArea) {
  auto rights = tavu::manifest::build_command_rights();
  std::map<std::string, int> per_area;
  size_t grants = 0;
  for (const auto& [id, list] : rights->grants) {
    ++per_area[id.area];
    grants += list.size();
  }
  // The map has 122 commands but holds 123 grants, because `opener|open_url` holds two.
  EXPECT_EQ(rights->grants.size(), 122u);
  EXPECT_EQ(grants, 123u);
  // The per-area counts add up to the 122 commands: 8+4+5+22+8+1+12+4+29+5+17+2+1+4.
  const std::map<std::string, int> expected = {
      {"app", 8},           {"event", 4},  {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1},     {"tray", 12},  {"webview", 4}, {"window", 29}, {"http", 5},
      {"notification", 17}, {"opener", 2}, {"process", 1}, {"updater", 4}};
  EXPECT_EQ(per_area, expected);
}

TEST(RightsTable, EveryGrantIsLocalToMainWithoutWebviewPatterns) {
  auto rights = tavu::manifest::build_command_rights();
  for (const auto& [id, list] : rights->grants) {
    for (const auto& g : list) {
      SCOPED_TRACE(id.area + "|" + id.name);
      EXPECT_EQ(g.context, ExecutionContext::local);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webviews.empty());
    }
  }
  EXPECT_EQ(rights->grants.at({"opener", "open_url"}).size(), 2u);
  EXPECT_TRUE(rights->denied.empty());
  EXPECT_FALSE(rights->own_commands_under_table);
}

TEST(RightsTable, ScopedGrants) {
  auto rights = tavu::manifest::build_command_rights();
  std::map<std::pair<std::string, std::string>, std::vector<unsigned>> scoped;
  for (const auto& [id, list] : rights->grants) {
    for (const auto& g : list) {
      // `scope` is optional, so only grants that name a scope id are collected. The unscoped
      // `open_url` grant leaves that command with just `{1}`.
      if (g.scope) scoped[{id.area, id.name}].push_back(*g.scope);
    }
  }
  const std::map<std::pair<std::string, std::string>, std::vector<unsigned>> expected = {
      {{"opener", "open_url"}, {1}},      {{"http", "fetch"}, {2}},
      {{"http", "fetch_cancel"}, {3}},    {{"http", "fetch_send"}, {4}},
      {{"http", "fetch_read_body"}, {5}}, {{"http", "fetch_cancel_body"}, {6}}};
  EXPECT_EQ(scoped, expected);
  // The first open_url grant is the unscoped one.
  EXPECT_FALSE(rights->grants.at({"opener", "open_url"}).front().scope.has_value());
}

TEST(RightsTable, ScopePatternsInOrder) {
  auto rights = tavu::manifest::build_command_rights();
  // These are ids 1 through 6, one for each scoped grant found above.
  ASSERT_EQ(rights->command_scopes.size(), 6u);
  EXPECT_EQ(
      rights->command_scopes.at(1).allow,
      (std::vector<std::string>{"https://quodrix.ai/*", "https://*", "cursor://*", "vscode:*"}));
  for (unsigned n = 2; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rights->command_scopes.at(n).allow,
              std::vector<std::string>{"https://api.quodrix.ai/*"});
  }
  ASSERT_EQ(rights->global_scopes.size(), 1u);
  EXPECT_EQ(rights->global_scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // No scope has deny patterns, so the allow lists alone decide what an address may be.
  for (const auto& [n, s] : rights->command_scopes) EXPECT_TRUE(s.deny.empty());
  EXPECT_TRUE(rights->global_scopes.at("opener").deny.empty());
}

TEST(RightsTable, CommandsThatChangeWindowsOrEndTheProgramAreAbsent) {
  auto rights = tavu::manifest::build_command_rights();
  const std::vector<CommandId> absent = {{"window", "set_size"},
                                         {"window", "close"},
                                         {"window", "minimize"},
                                         {"window", "toggle_maximize"},
                                         {"window", "start_resize_dragging"},
                                         {"window", "set_title"},
                                         {"window", "create"},
                                         {"webview", "create_webview"},
                                         {"webview", "print"},
                                         {"app", "exit"},
                                         {"app", "hide"},
                                         {"process", "exit"},
                                         {"opener", "open_path"}};
  // A command missing from `grants` is refused by `evaluate`, as the refused rows of the evaluate
  // tests show for several of these.
  for (const auto& id : absent) {
    EXPECT_FALSE(rights->grants.contains(id)) << id.area << "|" << id.name;
  }
}

}  // namespace
