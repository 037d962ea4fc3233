/*
 * Decides whether a file-system path is admitted by a plugin's scopes. A caller gathers the scopes
 * of a call with `call_scopes`, brings the requested path into resolved form with `scope_path`,
 * and passes both to `scopes_allow_path`. That matches the text of the path against each entry's
 * pattern, after `expand` has put a resolved base folder in place of a leading variable. Pattern
 * and path meet as plain text, so both have to be in the same resolved form. Base folders are
 * worked out anew for each match, mostly from the environment.
 */
#include "shell/plugins/path_scope.h"

#include <cstdlib>
#include <system_error>

#include "platform/dirs.h"

namespace velloran::shell {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> env_folder(const char* name) {
  const char* v = std::getenv(name);
  // A relative value counts as unset, since it would make the folder depend on the current
  // directory.
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> xdg_folder(const char* name, const char* below_home) {
  // A variable that is unset, empty or relative falls back to the home folder: with HOME=/home/u
  // and no XDG_CONFIG_HOME, ".config" gives /home/u/.config.
  if (auto p = env_folder(name)) return p;
  if (auto home = env_folder("HOME")) return *home / below_home;
  return std::nullopt;
}

// Whether a path pattern matches the path: "*" within one level, "**" any run of levels.
bool path_glob(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p.starts_with("**")) {
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (path_glob(p.substr(2), t.substr(i))) return true;
    }
    return false;
  }
  if (p[0] == '*') {
    for (std::size_t i = 0; i <= t.size(); ++i) {
      if (path_glob(p.substr(1), t.substr(i))) return true;
      if (i < t.size() && t[i] == '/') return false;
    }
    return false;
  }
  if (t.empty()) return false;
  if (p[0] != '?' && p[0] != t[0]) return false;
  if (p[0] == '?' && t[0] == '/') return false;
  return path_glob(p.substr(1), t.substr(1));
}

// The pattern with its leading variable replaced by the folder's own scope path; nullopt when
// the variable has no folder.
std::optional<std::string> expand(const std::string& pattern, std::string_view app_id) {
  if (!pattern.starts_with('$')) return pattern;
  const auto end = pattern.find('/');
  const auto folder = base_folder(std::string_view(pattern).substr(1, end - 1), app_id);
  if (!folder) return std::nullopt;
  // Requests arrive with their links resolved, so the folder must be resolved as well; a home
  // folder reached through a link would otherwise match none of them.
  const auto resolved = scope_path(folder->string());
  if (!resolved) return std::nullopt;
  return resolved->string() + (end == std::string::npos ? "" : pattern.substr(end));
}

bool matches(const ScopeValue& entry, const std::string& path, std::string_view app_id) {
  if (!entry.is_object()) return false;
  const auto p = entry.find("path");
  // Entries of another kind, such as {"url": …}, match no path.
  if (p == entry.end() || !p->is_string()) return false;
  const auto pattern = expand(p->get<std::string>(), app_id);
  return pattern && path_glob(*pattern, path);
}

}  // namespace

std::optional<fs::path> base_folder(std::string_view variable, std::string_view app_id) {
  const auto in_app = [&](std::optional<fs::path> base) -> std::optional<fs::path> {
    // An empty identifier is refused, because appending it would turn the application's folder
    // into the whole base folder.
    if (!base || app_id.empty()) return std::nullopt;
    return *base / std::string(app_id);
  };
  if (variable == "HOME") return env_folder("HOME");
  if (variable == "CONFIG") return xdg_folder("XDG_CONFIG_HOME", ".config");
  if (variable == "DATA" || variable == "LOCALDATA") return xdg_folder("XDG_DATA_HOME", ".local/share");
  if (variable == "CACHE") return xdg_folder("XDG_CACHE_HOME", ".cache");
  if (variable == "RUNTIME") return env_folder("XDG_RUNTIME_DIR");
  if (variable == "DOCUMENT") return platform::documents_dir();
  if (variable == "TEMP") {
    // The overload with an error code reports a missing temporary folder as "no folder" instead of
    // throwing.
    std::error_code ec;
    auto t = fs::temp_directory_path(ec);
    return ec ? std::nullopt : std::optional<fs::path>(t);
  }
  if (variable == "APPCONFIG") return in_app(xdg_folder("XDG_CONFIG_HOME", ".config"));
  if (variable == "APPDATA" || variable == "APPLOCALDATA") return in_app(xdg_folder("XDG_DATA_HOME", ".local/share"));
  if (variable == "APPCACHE") return in_app(xdg_folder("XDG_CACHE_HOME", ".cache"));
  if (variable == "APPLOG") {
    auto d = in_app(xdg_folder("XDG_DATA_HOME", ".local/share"));
    return d ? std::optional<fs::path>(*d / "logs") : std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> scope_path(std::string_view path) {
  // System calls end a path at a NUL byte, so the path opened would be shorter than the path
  // checked.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path p(path);
  if (!p.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Only the part that exists is resolved through links, so a path to a file not yet made still
  // gets an answer. "/home/u/docs/../new/" becomes "/home/u/new".
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  // weakly_canonical keeps a trailing separator of its input; the patterns never have one.
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return fs::path(text);
}

bool scopes_allow_path(const std::vector<const PluginScope*>& scopes, const fs::path& path, std::string_view app_id) {
  const std::string text = path.string();
  // The deny entries of all scopes are tried before any allow entry. In a single pass, an allow
  // entry of the first scope would win over a deny entry of the second.
  for (const PluginScope* s : scopes) {
    for (const auto& e : s->deny) {
      if (matches(e, text, app_id)) return false;
    }
  }
  for (const PluginScope* s : scopes) {
    for (const auto& e : s->allow) {
      if (matches(e, text, app_id)) return true;
    }
  }
  return false;
}

std::vector<const PluginScope*> call_scopes(const Authority& authority, std::string_view plugin,
                                            const std::vector<CommandGrant>& grants) {
  std::vector<const PluginScope*> scopes;
  // The result borrows the scopes from `authority`, which has to outlive it. A grant without a
  // scope id adds nothing, so such a call is ruled by the global scope.
  if (const PluginScope* g = authority.global_scope(plugin)) scopes.push_back(g);
  for (const auto& grant : grants) {
    if (!grant.scope_id) continue;
    if (const PluginScope* c = authority.command_scope(*grant.scope_id)) scopes.push_back(c);
  }
  return scopes;
}

}  // namespace velloran::shell
