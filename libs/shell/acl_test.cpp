/*
 * Exercises the permission code from its smallest part upwards: glob matching, expansion of a
 * small catalogue into grants and scopes, the authority's answers for single calls, key splitting
 * and opener scopes. Most tests run a table of cases and trace each case's name or input, so a
 * failure shows which row broke. The resolution tests share small_catalog, while the authority
 * tests build their permission sets by hand to reach grants that resolution does not produce.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

namespace velloran::shell {
namespace {

using base::Json;

// The two "a*b*c" rows exercise backtracking. In "a-b-b-c" the first star takes "-" and the second
// grows to "-b-" before "c" fits; in "a-b-b-" the text runs out with "c" still unmatched.
TEST(Glob, MatchesWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // "\\*" is a backslash and a star once the compiler has read it, so it matches only a literal
  // star. In "[]]" the first closing bracket is a member of the class.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "xmain", false},
      {"*", "", true},
      {"*", "any/thing", true},
      {"https://*", "https://example.com/a/b", true},
      {"https://*", "HTTPS://example.com", false},
      {"https://*", "https:/", false},
      {"mailto:*", "mailto:", true},
      {"http://*", "https://x", false},
      {"win-?", "win-1", true},
      {"win-?", "win-12", false},
      {"win-[0-9]", "win-7", true},
      {"win-[!0-9]", "win-7", false},
      {"win-[!0-9]", "win-a", true},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"[]]", "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    const auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->matches(c.text), c.match);
  }
  // These are the two ways compile can fail: a class without its closing bracket and a backslash
  // with nothing after it.
  for (const char* bad : {"win-[0-9", "trailing\\"}) {
    EXPECT_FALSE(Glob::compile(bad).has_value()) << bad;
  }
}

// With no deny commands and no scopes, applying this adds plain grants without a scope id.
PermissionDef allow(std::string id, std::vector<std::string> commands) {
  return PermissionDef{std::move(id), std::move(commands), {}, std::nullopt, std::nullopt};
}

// With no commands at all, the entries end up in the plugin's global scope.
PermissionDef scope_only(std::string id, std::vector<ScopeValue> entries) {
  return PermissionDef{std::move(id), {}, {}, std::move(entries), std::nullopt};
}

// A small catalogue with the shapes the built-in one has: a "core" set of module defaults, a
// module, a plugin with a set of sets, an empty permission, scope-only permissions and a
// permission with both commands and a scope.
ManifestCatalog small_catalog() {
  ManifestCatalog c;
  // The member names another manifest: its last colon separates key "core:window" from id
  // "default", so expansion leaves "core" at this point.
  c["core"].default_set = PermissionSetDef{"default", "", {"core:window:default"}};
  auto& window = c["core:window"];
  window.permissions["allow-title"] = allow("allow-title", {"title"});
  window.permissions["allow-close"] = allow("allow-close", {"close"});
  // No set lists this permission, so it takes effect only when a test grants it directly.
  window.permissions["deny-close"] = PermissionDef{"deny-close", {}, {"close"}, std::nullopt, std::nullopt};
  window.default_set = PermissionSetDef{"default", "", {"allow-title"}};
  auto& opener = c["opener"];
  opener.permissions["allow-open-url"] = allow("allow-open-url", {"open_url"});
  opener.permissions["allow-default-urls"] = scope_only("allow-default-urls", {Json{{"url", "https://*"}}});
  opener.permissions["empty"] = PermissionDef{"empty", {}, {}, std::nullopt, std::nullopt};
  opener.permissions["allow-scoped"] =
      PermissionDef{"allow-scoped", {"reveal"}, {}, std::vector<ScopeValue>{Json{{"path", "$HOME"}}}, std::nullopt};
  opener.permission_sets["inner"] = PermissionSetDef{"inner", "", {"allow-open-url", "empty"}};
  opener.permission_sets["outer"] = PermissionSetDef{"outer", "", {"inner", "allow-default-urls"}};
  // The second member is written with its manifest key, yet it resolves to the same full name as
  // the set already open, which is what the cycle check compares.
  opener.permission_sets["loop"] = PermissionSetDef{"loop", "", {"allow-open-url", "opener:loop"}};
  // This reaches allow-open-url twice, once through outer and inner and once directly, so the
  // command receives two grants.
  opener.default_set = PermissionSetDef{"default", "", {"outer", "allow-open-url"}};
  return c;
}

TEST(Resolve, ExpandsSetsOfSetsIntoGrantsAndScopes) {
  // The four grants cover a default set that leads to another manifest, nested sets, a permission
  // with its own scope, and a denial.
  const auto set = resolve_permissions(
      small_catalog(),
      {{"core", "default"}, {"opener", "default"}, {"opener", "allow-scoped"}, {"core:window", "deny-close"}},
      {"main"});
  ASSERT_TRUE(set.has_value()) << set.error();
  // The grant every unscoped command should carry; comparing whole grants also checks that
  // scope_id stays unset.
  const CommandGrant plain{GrantOrigin{}, {"main"}, {}, std::nullopt};

  // Module commands lose "core:"; a command granted twice carries two grants.
  ASSERT_EQ(set->allowed_commands.size(), 3u);
  EXPECT_EQ(set->allowed_commands.at("plugin:window|title"), std::vector<CommandGrant>{plain});
  EXPECT_EQ(set->allowed_commands.at("plugin:opener|open_url"), (std::vector<CommandGrant>{plain, plain}));
  // A permission with commands and a scope files the scope under an id its grant names.
  const auto& scoped = set->allowed_commands.at("plugin:opener|reveal");
  ASSERT_EQ(scoped.size(), 1u);
  ASSERT_TRUE(scoped[0].scope_id.has_value());
  EXPECT_EQ(set->command_scopes.at(*scoped[0].scope_id).allow, (std::vector<ScopeValue>{Json{{"path", "$HOME"}}}));
  // Denials go into their own map, which is why "close" is not among the three allowed keys
  // counted above.
  EXPECT_EQ(set->denied_commands.at("plugin:window|close"), std::vector<CommandGrant>{plain});
  // Permissions without commands land in the global scope, created even when empty.
  ASSERT_EQ(set->global_scopes.size(), 1u);
  // Only allow-default-urls contributes an entry here: "empty" adds nothing, and the path entry of
  // allow-scoped belongs to its command.
  EXPECT_EQ(set->global_scopes.at("opener").allow, (std::vector<ScopeValue>{Json{{"url", "https://*"}}}));
  // Resolution leaves this flag at its default; whoever builds the set has to turn it on.
  EXPECT_FALSE(set->has_app_manifest);
}

// The full error text is compared, so each row also pins down which check reports the problem.
TEST(Resolve, FailsOnWhatTheCatalogueCannotResolve) {
  struct Case {
    std::vector<GrantedIdentifier> granted;
    std::vector<std::string> windows;
    std::string error;
  };
  // In the loop row allow-open-url is already applied when the cycle is found, but the error
  // replaces the whole result. The last row fails before any identifier is expanded, because
  // window patterns are checked first.
  const std::vector<Case> cases = {
      {{{"opener", "allow-nothing"}}, {"main"}, "unknown permission `opener:allow-nothing`"},
      {{{"dialog", "default"}}, {"main"}, "unknown permission manifest `dialog`"},
      {{{"opener", "loop"}}, {"main"}, "permission set `opener:loop` contains itself"},
      {{{"opener", "default"}}, {"main-[0-9"}, "glob `main-[0-9` has an unclosed `[`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto set = resolve_permissions(small_catalog(), c.granted, c.windows);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.error);
  }
}

// Resolution yields only local grants without web-view patterns, so the remote and web-view grants
// are written out here.
TEST(Authority, MatchesGrantsByOriginWindowAndWebView) {
  FrontendPermissionSet set;
  const CommandGrant main{GrantOrigin{}, {"main"}, {}, std::nullopt};
  // An empty window list matches no window, so this grant depends on the web-view label alone.
  const CommandGrant by_webview{GrantOrigin{}, {}, {"panel-*"}, std::nullopt};
  const CommandGrant remote{GrantOrigin{GrantOrigin::Kind::Remote, "https://docs.example/*"}, {"main"}, {}, std::nullopt};
  set.allowed_commands["plugin:a|x"] = {main, by_webview};
  set.allowed_commands["plugin:a|remote"] = {remote};
  // The same grant is both allowed and denied, so the zero expected for this key can come only
  // from the denial.
  set.allowed_commands["plugin:a|both"] = {main};
  set.denied_commands["plugin:a|both"] = {main};
  const Authority authority(set, {});

  struct Case {
    const char* name;
    const char* key;
    CallSite site;
    std::size_t grants;  // 0: nothing
  };
  // The key "plugin:a|x" holds two grants, but each matching row expects 1: the label "main" does
  // not fit "panel-*", and window "other" does not fit "main".
  const Case cases[] = {
      {"local main", "plugin:a|x", {"main", "main", "velloran://localhost/", true}, 1},
      {"local web view matched by pattern", "plugin:a|x", {"other", "panel-2", "velloran://localhost/", true}, 1},
      {"local other window", "plugin:a|x", {"other", "other", "velloran://localhost/", true}, 0},
      {"remote page, local grants", "plugin:a|x", {"main", "main", "https://docs.example/a", false}, 0},
      {"remote grant, matching page", "plugin:a|remote", {"main", "main", "https://docs.example/a", false}, 1},
      {"remote grant, other page", "plugin:a|remote", {"main", "main", "https://evil.example/a", false}, 0},
      {"remote grant, local page", "plugin:a|remote", {"main", "main", "velloran://localhost/", true}, 0},
      {"denied wins", "plugin:a|both", {"main", "main", "velloran://localhost/", true}, 0},
      {"unknown key", "plugin:a|y", {"main", "main", "velloran://localhost/", true}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = authority.access(c.key, c.site);
    // A missing result counts as 0, since access returns nullopt rather than an empty list.
    EXPECT_EQ(found ? found->size() : 0u, c.grants);
  }
}

TEST(Authority, DecidesBetweenPluginApplicationAndRefusal) {
  FrontendPermissionSet set;
  set.allowed_commands["plugin:fs|read_file"] = {CommandGrant{GrantOrigin{}, {"main"}, {}, std::nullopt}};
  // This authority has its own copy of the set, so turning on the flag below affects only the
  // second one.
  const Authority plain(set, {});
  set.has_app_manifest = true;
  const Authority with_app_manifest(set, {});
  const CallSite local{"main", "main", "velloran://localhost/index.html", true};
  const CallSite foreign{"main", "main", "https://evil.example/", false};

  struct Case {
    const char* name;
    const Authority* authority;
    const char* command;
    CallSite site;
    Decision::Kind kind;
    const char* plugin;
    const char* plugin_command;
  };
  // Key splitting would reduce the row with an extra part to the granted command, but grants are
  // looked up by the whole key, so it is refused. The channel row has no grant in either set and
  // still passes from a foreign page.
  const Case cases[] = {
      {"granted plugin command", &plain, "plugin:fs|read_file", local, Decision::Kind::Plugin, "fs", "read_file"},
      {"plugin command, no grant", &plain, "plugin:fs|remove", local, Decision::Kind::Refused, "", ""},
      {"extra part after the command", &plain, "plugin:fs|read_file|x", local, Decision::Kind::Refused, "", ""},
      {"application command", &plain, "ping", local, Decision::Kind::Application, "", ""},
      {"application command, foreign page", &plain, "ping", foreign, Decision::Kind::Refused, "", ""},
      {"application command under an app manifest", &with_app_manifest, "ping", local, Decision::Kind::Refused, "",
       ""},
      {"channel data, foreign page", &plain, "plugin:channel|fetch", foreign, Decision::Kind::Plugin, "channel",
       "fetch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision d = c.authority->decide(c.command, c.site);
    EXPECT_EQ(d.kind, c.kind);
    // Plugin and command stay empty for refused and application decisions; only plugin calls fill
    // them.
    EXPECT_EQ(d.plugin, c.plugin);
    EXPECT_EQ(d.command, c.plugin_command);
  }
}

TEST(PluginCommand, SplitsAtTheFirstBar) {
  struct Case {
    const char* key;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  // A missing bar leaves the command empty, an empty plugin name is accepted, and anything after a
  // second bar is dropped. The prefix is compared case-sensitively.
  const Case cases[] = {
      {"plugin:fs|read_file", std::pair{"fs", "read_file"}},
      {"plugin:fs|read|more", std::pair{"fs", "read"}},
      {"plugin:fs", std::pair{"fs", ""}},
      {"plugin:|x", std::pair{"", "x"}},
      {"ping", std::nullopt},
      {"Plugin:fs|x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto p = parse_plugin_command(c.key);
    // Presence is compared first, so the block below reads both sides only when both hold a value.
    ASSERT_EQ(p.has_value(), c.parts.has_value());
    if (p) {
      EXPECT_EQ(p->plugin, c.parts->first);
      EXPECT_EQ(p->command, c.parts->second);
    }
  }
}

TEST(ScopeAllowsUrl, AllowsOnlyWholeMatchesWithoutProgramUnlessNamed) {
  PluginScope scope;
  // The last entry has no "url", so it admits nothing here, not even text that looks like its
  // path.
  scope.allow = {Json{{"url", "https://*"}}, Json{{"url", "mailto:*"}}, Json{{"url", "zoom:*"}, {"app", "zoom"}},
                 Json{{"path", "$HOME/**"}}};
  // This pattern overlaps the general https entry above, so the blocked row shows that a denial
  // outweighs an allowance.
  scope.deny = {Json{{"url", "https://blocked.example/*"}}};
  struct Case {
    const char* url;
    std::optional<std::string_view> program;
    bool allowed;
  };
  // The program has to agree in both directions: naming one fails against an entry without "app",
  // and leaving it out fails against an entry that has one.
  const Case cases[] = {
      {"https://example.com/", std::nullopt, true},
      {"HTTPS://example.com/", std::nullopt, false},
      {"mailto:a@b.c", std::nullopt, true},
      {"file:///etc/passwd", std::nullopt, false},
      {"https://blocked.example/x", std::nullopt, false},
      {"https://example.com/", "firefox", false},
      {"zoom:meeting", "zoom", true},
      {"zoom:meeting", std::nullopt, false},
      {"$HOME/x", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(scope_allows_url(scope, c.url, c.program), c.allowed);
  }
}

}  // namespace
}  // namespace velloran::shell
