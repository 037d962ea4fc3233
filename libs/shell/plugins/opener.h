// The opener plugin ("plugin:opener|…"): opens an address or a path with the desktop's default
// application, and shows an item in its folder. Addresses and paths pass only when the plugin's
// scopes admit them (the "url" and "path" entries of the "opener" scope); a request that names a
// program passes only when an entry names that program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace velloran::shell {

// The opener's refusals, naming what was refused.
std::string url_not_allowed_text(std::string_view url);    // "Not allowed to open url {url}"
std::string path_not_allowed_text(std::string_view path);  // "Not allowed to open path {path}"

std::unique_ptr<Plugin> make_opener_plugin();

}  // namespace velloran::shell
