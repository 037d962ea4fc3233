// Permissions of the shell's modules and plugins: the manifests that define them, the resolved
// set of grants the front end holds, and the command authority that checks every call.
//
// A command key is "plugin:" NAME "|" COMMAND; a shell module's commands use the module name
// ("plugin:window|title"). A manifest is keyed "core:" MODULE for a shell module and by the
// plugin's name for a plugin. Resolution expands granted identifiers (sets of sets, down to
// single permissions) into grants per command key and scopes per plugin; the authority then
// answers, per call, which grants match the calling window, web view and page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace velloran::shell {

// A glob pattern: "*" matches any run of characters ("/" included), "?" one character,
// "[...]" one of a class ("[!...]" none of it), "\" takes the next character literally.
// Matching is case-sensitive and covers the whole text.
class Glob {
 public:
  static base::Result<Glob, std::string> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

// A scope entry, uninterpreted by the shell: {"path": pattern} for the file system,
// {"url": pattern} for the opener.
using ScopeValue = base::Json;

struct PluginScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const PluginScope&) const = default;
};

struct GrantOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url_pattern;  // Remote only
  bool operator==(const GrantOrigin&) const = default;
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> windows;   // window-label glob patterns
  std::vector<std::string> webviews;  // web-view-label glob patterns
  std::optional<std::uint64_t> scope_id;
  bool operator==(const CommandGrant&) const = default;
};

struct FrontendPermissionSet {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<std::uint64_t, PluginScope> command_scopes;
  std::map<std::string, PluginScope> global_scopes;
  // Set when the program declares a manifest for its own commands; they then need grants too.
  bool has_app_manifest = false;
};

struct PermissionDef {
  std::string identifier;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
};

struct PermissionSetDef {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers; "KEY:ID" names one of another manifest
};

struct PermissionManifest {
  std::optional<PermissionSetDef> default_set;
  std::map<std::string, PermissionDef> permissions;
  std::map<std::string, PermissionSetDef> permission_sets;
};

using ManifestCatalog = std::map<std::string, PermissionManifest>;

// An identifier granted to the front end: the manifest key and the identifier there.
struct GrantedIdentifier {
  std::string manifest;
  std::string identifier;
};

// Expands the granted identifiers through the catalogue for the given window-label patterns
// (local origin, no web-view patterns). Fails on an identifier the catalogue lacks, a set that
// contains itself, or a window pattern that does not compile.
base::Result<FrontendPermissionSet, std::string> resolve_permissions(const ManifestCatalog& catalog,
                                                                    const std::vector<GrantedIdentifier>& granted,
                                                                    const std::vector<std::string>& windows);

// "plugin:NAME|CMD" split into its plugin and command; nullopt for a key without the prefix.
// The command ends at a further "|"; a key without "|" has an empty command.
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> parse_plugin_command(std::string_view key);

// The calling page of one call, as the authority sees it.
struct CallSite {
  std::string_view window;
  std::string_view webview;
  std::string_view url;  // page URL or origin
  bool local = false;    // one of the application's own pages
};

// The shell's decision for one call.
struct Decision {
  enum class Kind { Refused, Plugin, Application };
  Kind kind = Kind::Refused;
  std::string_view plugin;   // Plugin
  std::string_view command;  // Plugin
  std::vector<CommandGrant> grants;
};

// The command authority: owns the resolved set and the catalogue it came from. Immutable, so
// any thread may ask it at any time.
class Authority {
 public:
  Authority() = default;
  Authority(FrontendPermissionSet set, ManifestCatalog catalog);

  // The grants of `key` that match the call site, or nullopt.
  std::optional<std::vector<CommandGrant>> access(std::string_view key, const CallSite& site) const;
  // Refuses, or routes to a plugin or to the application's invoke handler.
  Decision decide(std::string_view command, const CallSite& site) const;

  // The global scope filed under a plugin's name, or nullptr.
  const PluginScope* global_scope(std::string_view plugin) const;
  const PluginScope* command_scope(std::uint64_t id) const;

  const FrontendPermissionSet& permissions() const { return set_; }
  const ManifestCatalog& catalog() const { return catalog_; }

 private:
  bool grant_matches(const CommandGrant& grant, const CallSite& site) const;

  FrontendPermissionSet set_;
  ManifestCatalog catalog_;
};

// The key of the shell's channel-data fetch command, which no permission guards.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// Whether a scope admits a URL for the opener: no "url" deny entry matches it, and an allow
// entry's "url" pattern matches the whole URL and names the same program ("app"; an entry
// without one admits only a request that names none).
bool scope_allows_url(const PluginScope& scope, std::string_view url,
                      std::optional<std::string_view> program = std::nullopt);

}  // namespace velloran::shell
