// Deciding calls against the rights: who may call what, and with which scope.
#include <gtest/gtest.h>

#include "framework/acl/acl.hpp"
#include "manifest/rights.hpp"

namespace {

using tavu::acl::CommandId;
using tavu::acl::evaluate;
using tavu::acl::pattern_matches;
using tavu::bridge::Caller;

// Checks the access-list decisions: `pattern_matches` on pattern and text pairs,
// `parse_plugin_command` on the `plugin:area|name` form, and `evaluate` against the compiled-in
// rights from `build_command_rights` and against a small table built by hand. Each `evaluate` call
// takes the rights, a `CommandId`, a `Caller` and the full command text, which only shapes the
// refusal message. On success it yields a scope whose `allows()` the tests then probe with
// addresses. The cases show three rules: a grant needs an exact window label, it needs a local
// page unless the grant is remote, and a denial wins over a grant.
TEST(PatternMatches, Wildcards) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mainx", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"https://*", "https://", true},
      {"https://*", "https://a.b/c?d#e", true},
      {"https://*", "http://a.b/", false},
      {"https://*", "HTTPS://a.b/", false},
      {"https://*", " https://a.b/", false},
      {"https://api.quodrix.ai/*", "https://api.quodrix.ai/v1/chat", true},
      {"https://api.quodrix.ai/*", "https://api.quodrix.ai", false},
      {"https://api.quodrix.ai/*", "https://api.quodrix.ai.evil.example/", false},
      {"https://api.quodrix.ai/*", "https://evil.example/https://api.quodrix.ai/", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a*b*c", "abcabc", true},
      {"*.js", "x.json", false},
      {"**", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(ParsePluginCommand, Forms) {
  auto ok = tavu::acl::parse_plugin_command("plugin:window|inner_size");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->area, "window");
  EXPECT_EQ(ok->name, "inner_size");
  // Only a lowercase `plugin:` prefix followed by a non-empty area, a `|`, and a non-empty name
  // parses. A bare command name, or a form missing either part, gives nothing.
  for (const char* bad :
       {"doc_fetch", "plugin:window", "plugin:|x", "plugin:window|", "Plugin:a|b"}) {
    EXPECT_FALSE(tavu::acl::parse_plugin_command(bad)) << bad;
  }
}

// Both labels are set to `window`, so grants keyed on either label see the same name. `local`
// chooses between a page on the asset origin and an outside https page. The page URL itself only
// matters for remote grants, as the hand-built table below shows.
Caller caller(std::string window, bool local) {
  Caller c;
  c.window_label = window;
  c.webview_label = window;
  c.local = local;
  c.page_url = local ? "tavu://localhost/index.html" : "https://www.example.org/";
  return c;
}

TEST(Evaluate, WhoMayCallWhat) {
  auto rights = tavu::manifest::build_command_rights();
  struct Case {
    const char* area;
    const char* name;
    const char* window;
    bool local;
    bool allowed;
  };
  const Case cases[] = {
      // The main window's own page: granted commands run, the others are refused.
      {"window", "start_dragging", "main", true, true},
      {"window", "internal_toggle_maximize", "main", true, true},
      {"window", "inner_size", "main", true, true},
      {"window", "is_maximized", "main", true, true},
      {"window", "set_size", "main", true, false},
      {"window", "close", "main", true, false},
      {"window", "minimize", "main", true, false},
      {"window", "toggle_maximize", "main", true, false},
      {"process", "restart", "main", true, true},
      {"process", "exit", "main", true, false},
      {"opener", "reveal_item_in_folder", "main", true, true},
      {"opener", "open_path", "main", true, false},
      {"app", "version", "main", true, true},
      {"app", "exit", "main", true, false},
      {"event", "listen", "main", true, true},
      {"http", "fetch", "main", true, true},
      {"updater", "check", "main", true, true},
      {"nosuch", "thing", "main", true, false},
      // The viewer window holds no grant, whatever its page.
      {"app", "version", "kaynak", false, false},
      {"event", "listen", "kaynak", false, false},
      {"app", "version", "kaynak", true, false},
      // The main window after it navigated away from the asset origin.
      {"app", "version", "main", false, false},
      {"window", "start_dragging", "main", false, false},
      {"opener", "open_url", "main", false, false},
      // Labels match exactly.
      {"app", "version", "Main", true, false},
      {"app", "version", "main2", true, false},
  };
  // The full `plugin:area|name` text is built only for the refusal message and the failure output.
  // An unknown command such as `nosuch|thing` is refused with the same wording as an ungranted
  // one.
  for (const auto& c : cases) {
    std::string full = std::string("plugin:") + c.area + "|" + c.name;
    auto r = evaluate(*rights, CommandId{c.area, c.name}, caller(c.window, c.local), full);
    EXPECT_EQ(r.ok(), c.allowed) << full << " from " << c.window
                                 << (c.local ? " local" : " remote");
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "command " + full + " not allowed by the access list");
    }
  }
}

TEST(Evaluate, OpenUrlScopeJoinsBothGrantsAndTheGlobalScope) {
  auto rights = tavu::manifest::build_command_rights();
  auto scope =
      evaluate(*rights, {"opener", "open_url"}, caller("main", true), "plugin:opener|open_url");
  ASSERT_TRUE(scope.ok());
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://quodrix.ai/fiyatlar", true},
      {"https://www.yargitay.gov.tr/karar?id=1#p2", true},
      {"http://example.org/", true},
      {"mailto:destek@quodrix.ai", true},
      {"tel:+902120000000", true},
      {"vscode:extension/abc", true},
      {"vscode://file/tmp/x", true},
      {"cursor://anysphere.cursor-deeplink/mcp/install", true},
      {"file:///etc/passwd", false},
      {"ftp://example.org/a", false},
      {"javascript:alert(1)", false},
      {"cursor:no-slashes", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope->allows(c.url), c.allowed) << c.url;
}

// Scopes 2 to 6 each allow only the API host over https. So plain http, the bare domain and any
// other host are refused. The command text passed last is only used in refusal messages, so the
// bare name is enough here.
TEST(Evaluate, FetchScopeIsTheApiHostOverHttps) {
  auto rights = tavu::manifest::build_command_rights();
  for (const char* cmd :
       {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
    SCOPED_TRACE(cmd);
    auto scope = evaluate(*rights, {"http", cmd}, caller("main", true), cmd);
    ASSERT_TRUE(scope.ok());
    EXPECT_TRUE(scope->allows("https://api.quodrix.ai/v1/chat?stream=1"));
    EXPECT_FALSE(scope->allows("http://api.quodrix.ai/v1/chat"));
    EXPECT_FALSE(scope->allows("https://quodrix.ai/v1/chat"));
    EXPECT_FALSE(scope->allows("https://evil.example/v1/chat"));
  }
  // Commands without a scope get an empty one, which allows no address.
  auto plain = evaluate(*rights, {"process", "restart"}, caller("main", true), "x");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->allow.empty());
  EXPECT_FALSE(plain->allows("https://quodrix.ai/"));
}

TEST(Evaluate, DenyTableAndRemoteGrants) {
  // A table of our own: a remote grant for one origin, a denial that wins.
  tavu::acl::CommandRights r;
  tavu::acl::CommandGrant remote;
  remote.context = tavu::acl::ExecutionContext::remote;
  remote.remote_url = "https://docs.example/*";
  remote.windows = {"view-*"};
  r.grants[{"app", "version"}].push_back(remote);
  tavu::acl::CommandGrant by_webview;
  by_webview.webviews = {"inner"};
  r.grants[{"app", "name"}].push_back(by_webview);
  r.grants[{"app", "identifier"}].push_back(by_webview);
  r.denied[{"app", "identifier"}].push_back(by_webview);
  r.command_scopes[9] = {{"https://a/*"}, {"https://a/secret*"}};
  tavu::acl::CommandGrant scoped = by_webview;
  scoped.scope = 9;
  r.grants[{"opener", "open_url"}].push_back(scoped);

  Caller c;
  c.window_label = "view-1";
  c.webview_label = "view-1";
  c.local = false;
  c.page_url = "https://docs.example/page";
  EXPECT_TRUE(evaluate(r, {"app", "version"}, c, "v").ok());
  c.page_url = "https://other.example/page";
  // The remote grant checks the page URL against its `remote_url` pattern, so a page on another
  // host is refused even in a matching window.
  EXPECT_FALSE(evaluate(r, {"app", "version"}, c, "v").ok());
  c.local = true;  // a remote grant does not cover local pages
  c.page_url = "tavu://localhost/";
  EXPECT_FALSE(evaluate(r, {"app", "version"}, c, "v").ok());

  Caller inner;
  inner.window_label = "main";
  inner.webview_label = "inner";
  inner.local = true;
  EXPECT_TRUE(evaluate(r, {"app", "name"}, inner, "n").ok());
  // `app|identifier` is both granted and denied for this webview, and the denial decides.
  EXPECT_FALSE(evaluate(r, {"app", "identifier"}, inner, "i").ok());
  auto s = evaluate(r, {"opener", "open_url"}, inner, "o");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->allows("https://a/page"));
  EXPECT_FALSE(s->allows("https://a/secret/1"));
}

}  // namespace
