// The path side of a plugin scope: which file-system paths the scope entries {"path": pattern}
// admit. Patterns may begin with a base-folder variable ("$HOME", "$APPDATA/*", "$TEMP/**");
// "*" matches within one folder level, "**" any depth. A deny entry always wins; a path no allow
// entry matches is refused, so an empty scope admits nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace velloran::shell {

// The folder a variable names ("HOME", "APPDATA", …, without "$") for the application
// identifier `app_id`; nullopt for a variable that has no folder on this system.
std::optional<std::filesystem::path> base_folder(std::string_view variable, std::string_view app_id);

// The path as the scope sees it: absolute (a relative path is refused), "." and ".." removed,
// and the symbolic links of its existing part resolved, so that a link cannot lead out of an
// allowed folder.
std::optional<std::filesystem::path> scope_path(std::string_view path);

// Whether the scopes admit the path (already passed through scope_path): no deny entry of any
// scope matches it and an allow entry of one does.
bool scopes_allow_path(const std::vector<const PluginScope*>& scopes, const std::filesystem::path& path,
                       std::string_view app_id);

// The global scope of `plugin` and the command scopes the call's grants refer to.
std::vector<const PluginScope*> call_scopes(const Authority& authority, std::string_view plugin,
                                            const std::vector<CommandGrant>& grants);

}  // namespace velloran::shell
