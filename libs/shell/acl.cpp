/*
 * Turns granted identifiers into lookup tables once, then answers each call from those tables.
 * resolve_permissions checks the window patterns and lets a Resolver walk the manifests, filing
 * grants under command keys and scopes under a plugin name or a number. An Authority takes the
 * finished set; decide asks access for the matching grants and combines the answer with the form
 * of the command and the page's origin. Window, web-view, page and opener URL patterns all go
 * through the same glob_match.
 */
#include "shell/acl.h"

#include <fmt/format.h>

namespace velloran::shell {
namespace {

// The length of the class starting at pattern[i] == '[' (through its "]"), or 0 when it is
// not closed.
std::size_t class_length(std::string_view pattern, std::size_t i) {
  // For "[]]" at i = 0 the bracket at 1 is skipped as a member and the one at 2 closes the class,
  // giving length 3. A backslash inside a class is an ordinary member.
  std::size_t j = i + 1;
  if (j < pattern.size() && pattern[j] == '!') ++j;
  if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is a member
  for (; j < pattern.size(); ++j) {
    if (pattern[j] == ']') return j - i + 1;
  }
  return 0;
}

bool class_matches(std::string_view cls, char c) {
  // cls is "[...]" including the brackets.
  std::size_t j = 1;
  bool negate = false;
  if (cls[j] == '!') {
    negate = true;
    ++j;
  }
  bool found = false;
  const std::size_t end = cls.size() - 1;
  while (j < end) {
    const char lo = cls[j];
    // A "-" forms a range only with a member on both sides before the closing bracket: in "[a-]"
    // both "a" and "-" stand for themselves. A range whose ends are reversed matches nothing.
    if (j + 2 < end && cls[j + 1] == '-') {
      if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
          static_cast<unsigned char>(c) <= static_cast<unsigned char>(cls[j + 2])) {
        found = true;
      }
      j += 3;
    } else {
      if (c == lo) found = true;
      ++j;
    }
  }
  return found != negate;
}

// Matches byte by byte without recursion, remembering only the latest "*". When something later
// fails, that star swallows one more byte and matching resumes just after it. For "*b" on "abb"
// the star takes "a", "b" matches too early, the star grows to "ab", and the last "b" then ends
// both strings.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      const char pc = p[pi];
      if (pc == '*') {
        // The star starts out matching nothing; star_t marks where its run currently ends in the
        // text.
        star_p = pi++;
        star_t = ti;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (pc == '[') {
        const std::size_t len = class_length(p, pi);
        if (class_matches(p.substr(pi, len), t[ti])) {
          pi += len;
          ++ti;
          continue;
        }
      } else {
        const bool escaped = pc == '\\' && pi + 1 < p.size();
        const char lit = escaped ? p[pi + 1] : pc;
        if (lit == t[ti]) {
          pi += escaped ? 2 : 1;
          ++ti;
          continue;
        }
      }
    }
    // Without an earlier star there is nothing to retry, so the mismatch is final. Going back to
    // the latest star is enough, since a longer run for an earlier one could not open up further
    // matches.
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// "core:window" gives "window", while "core" and "opener" stay as they are.
std::string plugin_name_of(std::string_view manifest) {
  constexpr std::string_view core = "core:";
  if (manifest.starts_with(core)) manifest.remove_prefix(core.size());
  return std::string(manifest);
}

// Working state of one resolution. It holds references, so the catalogue and the grant must
// outlive it.
struct Resolver {
  const ManifestCatalog& catalog;
  const CommandGrant& grant;
  FrontendPermissionSet out;
  std::uint64_t next_scope_id = 1;
  std::vector<std::string> stack;  // sets being expanded, to catch a set that contains itself

  // An identifier without a colon belongs to the current manifest. Otherwise the last colon splits
  // it, because manifest keys may contain one: "core:window:default" becomes key "core:window" and
  // id "default", whatever manifest_key was. Single permissions are applied at once, and sets
  // recurse with their own key as the current manifest.
  base::Result<void, std::string> expand(std::string_view manifest_key, std::string_view identifier) {
    std::string key(manifest_key);
    std::string id(identifier);
    if (const auto colon = identifier.rfind(':'); colon != std::string_view::npos) {
      key = std::string(identifier.substr(0, colon));
      id = std::string(identifier.substr(colon + 1));
    }
    const auto m = catalog.find(key);
    if (m == catalog.end()) return base::fail(fmt::format("unknown permission manifest `{}`", key));
    const PermissionManifest& manifest = m->second;
    // A single permission takes precedence over a set of the same name, and a named set over the
    // default set.
    if (const auto p = manifest.permissions.find(id); p != manifest.permissions.end()) {
      apply(key, p->second);
      return {};
    }
    const PermissionSetDef* set = nullptr;
    if (const auto s = manifest.permission_sets.find(id); s != manifest.permission_sets.end()) {
      set = &s->second;
    } else if (manifest.default_set && manifest.default_set->identifier == id) {
      set = &*manifest.default_set;
    }
    if (set == nullptr) return base::fail(fmt::format("unknown permission `{}:{}`", key, id));
    const std::string full = key + ":" + id;
    for (const auto& open : stack) {
      if (open == full) return base::fail(fmt::format("permission set `{}` contains itself", full));
    }
    // The stack holds only the path now open, so two branches may reach the same set, and its
    // grants are then added twice. An error leaves the entry in place, which is harmless because
    // resolution stops there.
    stack.push_back(full);
    for (const auto& member : set->permissions) {
      if (auto r = expand(key, member); !r) return r;
    }
    stack.pop_back();
    return {};
  }

  void apply(const std::string& manifest_key, const PermissionDef& permission) {
    const std::string plugin = plugin_name_of(manifest_key);
    const bool has_scope = (permission.scope_allow && !permission.scope_allow->empty()) ||
                           (permission.scope_deny && !permission.scope_deny->empty());
    // A permission naming no command cannot carry a grant, so its scope applies to the whole
    // plugin. The entry is created even if nothing is appended to it.
    if (permission.allow_commands.empty() && permission.deny_commands.empty()) {
      PluginScope& scope = out.global_scopes[plugin];
      append_scope(scope, permission);
      return;
    }
    CommandGrant g = grant;
    // One id is shared by all commands of this permission. Each copy of the grant carries it,
    // which is how command_scope later finds the entries.
    if (has_scope) {
      const std::uint64_t id = next_scope_id++;
      append_scope(out.command_scopes[id], permission);
      g.scope_id = id;
    }
    for (const auto& cmd : permission.allow_commands) {
      out.allowed_commands[fmt::format("plugin:{}|{}", plugin, cmd)].push_back(g);
    }
    for (const auto& cmd : permission.deny_commands) {
      out.denied_commands[fmt::format("plugin:{}|{}", plugin, cmd)].push_back(g);
    }
  }

  static void append_scope(PluginScope& scope, const PermissionDef& permission) {
    if (permission.scope_allow) scope.allow.insert(scope.allow.end(), permission.scope_allow->begin(), permission.scope_allow->end());
    if (permission.scope_deny) scope.deny.insert(scope.deny.end(), permission.scope_deny->begin(), permission.scope_deny->end());
  }
};

// An empty list matches nothing, so a grant without window patterns can match only through its web
// views.
bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (glob_match(p, text)) return true;
  }
  return false;
}

}  // namespace

// Walks the pattern in the same steps as glob_match, so an escaped "[" does not open a class and a
// backslash within a class does not escape.
base::Result<Glob, std::string> Glob::compile(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size()) return base::fail(fmt::format("glob `{}` ends in an escape", pattern));
      ++i;
    } else if (pattern[i] == '[') {
      const std::size_t len = class_length(pattern, i);
      if (len == 0) return base::fail(fmt::format("glob `{}` has an unclosed `[`", pattern));
      i += len - 1;
    }
  }
  Glob g;
  g.pattern_ = std::string(pattern);
  return g;
}

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

base::Result<FrontendPermissionSet, std::string> resolve_permissions(const ManifestCatalog& catalog,
                                                                    const std::vector<GrantedIdentifier>& granted,
                                                                    const std::vector<std::string>& windows) {
  // Compiling serves only as a check here: the grant keeps the plain strings, and grant_matches
  // later reads them directly.
  for (const auto& w : windows) {
    if (auto g = Glob::compile(w); !g) return base::fail(g.error());
  }
  const CommandGrant grant{GrantOrigin{}, windows, {}, std::nullopt};
  Resolver r{catalog, grant, {}, 1, {}};
  for (const auto& g : granted) {
    if (auto ok = r.expand(g.manifest, g.identifier); !ok) return base::fail(ok.error());
  }
  return std::move(r.out);
}

// Both parts are views into key, and Decision passes them on, so the caller's string must outlive
// either result.
std::optional<PluginCommand> parse_plugin_command(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return PluginCommand{key, {}};
  std::string_view command = key.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  return PluginCommand{key.substr(0, bar), command};
}

Authority::Authority(FrontendPermissionSet set, ManifestCatalog catalog)
    : set_(std::move(set)), catalog_(std::move(catalog)) {}

bool Authority::grant_matches(const CommandGrant& grant, const CallSite& site) const {
  const bool origin_ok = grant.origin.kind == GrantOrigin::Kind::Local
                             ? site.local
                             : !site.local && glob_match(grant.origin.url_pattern, site.url);
  if (!origin_ok) return false;
  return any_matches(grant.webviews, site.webview) || any_matches(grant.windows, site.window);
}

std::optional<std::vector<CommandGrant>> Authority::access(std::string_view key, const CallSite& site) const {
  const std::string k(key);
  // An entry under the key is enough to refuse it for every call site; the windows and origin of
  // the denying grant are not consulted.
  if (set_.denied_commands.contains(k)) return std::nullopt;
  const auto it = set_.allowed_commands.find(k);
  if (it == set_.allowed_commands.end()) return std::nullopt;
  std::vector<CommandGrant> found;
  for (const auto& g : it->second) {
    if (grant_matches(g, site)) found.push_back(g);
  }
  if (found.empty()) return std::nullopt;
  return found;
}

Decision Authority::decide(std::string_view command, const CallSite& site) const {
  auto grants = access(command, site);
  const auto plugin = parse_plugin_command(command);
  // Without a grant, two kinds of call still pass: the channel fetch from any page, and an
  // application command from a local page when no application manifest is declared.
  if (!grants && command != kChannelFetchCommand && (plugin || set_.has_app_manifest || !site.local)) {
    return Decision{};
  }
  if (plugin) return Decision{Decision::Kind::Plugin, plugin->plugin, plugin->command, grants.value_or(std::vector<CommandGrant>{})};
  return Decision{Decision::Kind::Application, {}, {}, grants.value_or(std::vector<CommandGrant>{})};
}

// The pointer refers into set_, so it lasts only as long as this object. An empty scope is
// returned as such, distinct from nullptr for no entry.
const PluginScope* Authority::global_scope(std::string_view plugin) const {
  const auto it = set_.global_scopes.find(std::string(plugin));
  return it == set_.global_scopes.end() ? nullptr : &it->second;
}

const PluginScope* Authority::command_scope(std::uint64_t id) const {
  const auto it = set_.command_scopes.find(id);
  return it == set_.command_scopes.end() ? nullptr : &it->second;
}

bool scope_allows_url(const PluginScope& scope, std::string_view url, std::optional<std::string_view> program) {
  const auto url_matches = [&](const ScopeValue& entry) {
    if (!entry.is_object()) return false;
    const auto u = entry.find("url");
    return u != entry.end() && u->is_string() && glob_match(u->get_ref<const std::string&>(), url);
  };
  // Deny entries come first and ignore the program, so an "app" in one does not narrow it.
  for (const auto& entry : scope.deny) {
    if (url_matches(entry)) return false;
  }
  for (const auto& entry : scope.allow) {
    if (!url_matches(entry)) continue;
    const auto app = entry.find("app");
    const bool names_program = app != entry.end() && app->is_string();
    // The request and the entry must both leave the program out, or both name the same one.
    if (!program && !names_program) return true;
    if (program && names_program && app->get_ref<const std::string&>() == *program) return true;
  }
  return false;
}

}  // namespace velloran::shell
