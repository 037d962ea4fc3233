/*
 * Turns plain lists of command names into a catalogue of permission manifests, then resolves a
 * fixed list of granted identifiers against it. Modules with regular rules go through module(),
 * which makes an allow and a deny permission per command and a default set; fs, dialog and opener
 * have builders of their own. Permissions and sets refer to each other by identifier text alone,
 * so the spelling rule in permission_id ties the parts together. The helpers share no state beyond
 * the constant name lists: each fills the manifest passed to it, and frontend_permission_set works
 * on the catalogue its caller supplies.
 */
#include "app/config/permissions.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/panic.h"
#include "shell/app.h"

namespace velloran::app {
namespace {

using shell::PermissionDef;
using shell::PermissionManifest;
using shell::PermissionSetDef;
using shell::ScopeValue;
using Names = std::vector<std::string_view>;

// "allow-" or "deny-" and the command name with "_" turned into "-".
std::string permission_id(std::string_view action, std::string_view command) {
  // For "allow" and "set_theme" this gives "allow-set_theme", and the replacement then makes it
  // "allow-set-theme". It runs over the whole identifier, so no underscore survives in any
  // position.
  std::string id = fmt::format("{}-{}", action, command);
  std::ranges::replace(id, '_', '-');
  return id;
}

// Makes owned copies, because the manifests outlive the temporary name lists. The range
// constructor is what builds a string from each view; a string_view does not convert to a string
// by itself.
std::vector<std::string> strings(const Names& names) { return {names.begin(), names.end()}; }

// Files a permission under its own identifier, so key and identifier agree. emplace leaves an
// existing entry alone: if two permissions share an identifier, the first one stays and the second
// is dropped without notice.
void add(PermissionManifest& m, PermissionDef p) {
  // Copied before the move, so the key does not depend on p once its contents have been handed
  // over.
  const std::string id = p.identifier;
  m.permissions.emplace(id, std::move(p));
}

// The identifier comes from `command`, the allowed names from `commands`. They are separate so
// that one permission can allow more than its name says, as "allow-write-file" does in
// fs_manifest.
void add_allow(PermissionManifest& m, std::string_view command, Names commands) {
  add(m, PermissionDef{permission_id("allow", command), strings(commands), {}, std::nullopt, std::nullopt});
}

// Mirrors add_allow with the two command lists swapped: the allow list stays empty and the names
// go into the third field. Both scope fields stay unset.
void add_deny(PermissionManifest& m, std::string_view command, Names commands) {
  add(m, PermissionDef{permission_id("deny", command), {}, strings(commands), std::nullopt, std::nullopt});
}

// One allow and one deny permission per command, each naming that command alone.
void add_pairs(PermissionManifest& m, const Names& commands) {
  // For "emit_to" the two calls give "allow-emit-to" and "deny-emit-to", so a list of n distinct
  // commands yields 2n permissions.
  for (const auto c : commands) {
    add_allow(m, c, {c});
    add_deny(m, c, {c});
  }
}

// The middle field is the description, left empty for all sets built here. Members are identifiers
// of permissions or of other sets, and nothing checks at this point that they exist.
PermissionSetDef set(std::string id, std::vector<std::string> members) {
  return PermissionSetDef{std::move(id), "", std::move(members)};
}

// The default set allowing `commands`, in this order.
PermissionSetDef default_allowing(const Names& commands) {
  // The order given and any duplicates are kept. Each name should also have an allow permission in
  // the same manifest, otherwise the set refers to an identifier that the manifest does not hold.
  std::vector<std::string> members;
  for (const auto c : commands) members.push_back(permission_id("allow", c));
  return set("default", std::move(members));
}

// The builder for manifests without special cases. `defaults` has to be a subset of `commands`,
// since only `commands` produces permissions; a name found in `defaults` alone would leave a
// dangling member in the default set.
PermissionManifest module(const Names& commands, const Names& defaults) {
  PermissionManifest m;
  add_pairs(m, commands);
  m.default_set = default_allowing(defaults);
  return m;
}

// The shell version command is taken from the shell's constant instead of being spelled here, and
// manifest_catalog uses the same constant in the defaults, so the two cannot drift apart.
const Names kAppCommands = {"app_hide",
                            "app_show",
                            "bundle_type",
                            "default_window_icon",
                            "fetch_data_store_identifiers",
                            "identifier",
                            "name",
                            "register_listener",
                            "remove_data_store",
                            "remove_listener",
                            "set_app_theme",
                            "set_dock_visibility",
                            "supports_multiple_windows",
                            shell::kShellVersionCommand,
                            "version"};

// Used both as the command list and as the defaults, so a name added here is also allowed by
// default, and through the default set of "core" it reaches the window "main". Names such as "new"
// and "set_icon" recur in other lists without clashing, because each manifest has its own
// permission map.
const Names kMenuCommands = {
    "new",      "append",      "prepend",  "insert",          "remove",          "remove_at",
    "items",    "get",         "popup",    "create_default",  "set_as_app_menu", "set_as_window_menu",
    "text",     "set_text",    "is_enabled", "set_enabled",   "set_accelerator", "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};

// Also serves as its own default list: adding a command here grants it to the front end.
const Names kPathCommands = {"resolve_directory", "resolve", "normalize", "join",
                             "dirname",           "extname", "basename",  "is_absolute"};

// As with the menu and path lists, the defaults are this same list, so an addition is granted at
// once.
const Names kTrayCommands = {"new",       "get_by_id",         "remove_by_id",          "set_icon",
                             "set_menu",  "set_tooltip",       "set_title",             "set_visible",
                             "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                             "set_show_menu_on_left_click"};

// Only four of these are in the defaults given in manifest_catalog. Creating, closing, moving or
// resizing a webview therefore needs an explicit grant.
const Names kWebviewCommands = {"clear_all_browsing_data", "create_webview",       "create_webview_window",
                                "get_all_webviews",        "internal_toggle_devtools", "print",
                                "reparent",                "set_webview_auto_resize", "set_webview_background_color",
                                "set_webview_focus",       "set_webview_position", "set_webview_size",
                                "set_webview_zoom",        "webview_close",        "webview_hide",
                                "webview_position",        "webview_show",         "webview_size"};

// Adding a name here creates its permissions but grants nothing; kWindowDefaults or
// granted_identifiers decides that. "set_theme" and "start_dragging", for example, are left out of
// the defaults and granted one by one.
const Names kWindowCommands = {
    "activity_name",       "available_monitors",     "center",
    "close",               "create",                 "current_monitor",
    "cursor_position",     "destroy",                "get_all_windows",
    "hide",                "inner_position",         "inner_size",
    "internal_toggle_maximize", "is_always_on_top",  "is_closable",
    "is_decorated",        "is_enabled",             "is_focused",
    "is_fullscreen",       "is_maximizable",         "is_maximized",
    "is_minimizable",      "is_minimized",           "is_resizable",
    "is_visible",          "maximize",               "minimize",
    "monitor_from_point",  "outer_position",         "outer_size",
    "primary_monitor",     "request_user_attention", "scale_factor",
    "scene_identifier",    "set_always_on_bottom",   "set_always_on_top",
    "set_background_color", "set_badge_count",       "set_badge_label",
    "set_closable",        "set_content_protected",  "set_cursor_grab",
    "set_cursor_icon",     "set_cursor_position",    "set_cursor_visible",
    "set_decorations",     "set_effects",            "set_enabled",
    "set_focus",           "set_focusable",          "set_fullscreen",
    "set_icon",            "set_ignore_cursor_events", "set_max_size",
    "set_maximizable",     "set_min_size",           "set_minimizable",
    "set_overlay_icon",    "set_position",           "set_progress_bar",
    "set_resizable",       "set_shadow",             "set_simple_fullscreen",
    "set_size",            "set_size_constraints",   "set_skip_taskbar",
    "set_theme",           "set_title",              "set_title_bar_style",
    "set_visible_on_all_workspaces", "show",         "start_dragging",
    "start_resize_dragging", "theme",                "title",
    "toggle_maximize",     "unmaximize",             "unminimize"};

// The queries of a window and its maximise toggle: what the front end may always ask.
const Names kWindowDefaults = {
    "get_all_windows", "scale_factor",    "inner_position",   "outer_position",     "inner_size",
    "outer_size",      "is_fullscreen",   "is_minimized",     "is_maximized",       "is_focused",
    "is_decorated",    "is_resizable",    "is_maximizable",   "is_minimizable",     "is_closable",
    "is_visible",      "is_enabled",      "title",            "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",         "is_always_on_top",
    "activity_name",   "scene_identifier", "internal_toggle_maximize"};

// The file system's base directories and the path variables their scopes use.
struct BaseDirectory {
  // Lower-case, used as it stands inside identifiers such as "scope-temp" and "allow-temp-read".
  std::string name;
  // Each variable adds its own entries to the scopes of the directory, in this order.
  std::vector<std::string> variables;
};

// Gives 25 directories: "app", which groups five variables, and 24 with one variable each. The
// five also appear singly, so "scope-app" covers them together and "scope-appdata" just the one.
std::vector<BaseDirectory> base_directories() {
  std::vector<BaseDirectory> dirs;
  dirs.push_back({"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}});
  // Every other directory uses one variable: "$" and its name in capitals.
  for (const auto name : Names{"appcache", "appconfig", "appdata",  "applocaldata", "applog",   "audio",
                               "cache",    "config",    "data",     "desktop",      "document", "download",
                               "exe",      "font",      "home",     "localdata",    "log",      "picture",
                               "public",   "resource",  "runtime",  "temp",         "template", "video"}) {
    std::string variable = "$";
    // Shifts each letter from the lower-case to the upper-case range, so "temp" becomes "$TEMP".
    // This holds for a to z only: a digit or hyphen in a name would be shifted to an unrelated
    // character.
    for (const char c : name) variable += static_cast<char>(c - 'a' + 'A');
    dirs.push_back({std::string(name), {std::move(variable)}});
  }
  return dirs;
}

// A scope entry is an object with the single key "path"; the opener's entries use "url" instead.
ScopeValue path_entry(std::string pattern) { return ScopeValue{{"path", std::move(pattern)}}; }

// Builds the permissions first and the sets that combine them afterwards. The 27 commands give 54
// permissions, the empty ones 3, the bundles 8 and the 25 directories 75, which makes 140; six
// sets per directory and "deny-default" make 151 sets.
PermissionManifest fs_manifest() {
  PermissionManifest m;
  const Names commands = {"copy_file",
                          "create",
                          "exists",
                          "fstat",
                          "ftruncate",
                          "lstat",
                          "mkdir",
                          "open",
                          "read",
                          "read_dir",
                          "read_file",
                          "read_text_file",
                          "read_text_file_lines",
                          "read_text_file_lines_next",
                          "remove",
                          "rename",
                          "seek",
                          "size",
                          "start_accessing_security_scoped_resource",
                          "stat",
                          "stop_accessing_security_scoped_resource",
                          "truncate",
                          "unwatch",
                          "watch",
                          "write",
                          "write_file",
                          "write_text_file"};
  for (const auto c : commands) {
    // Reading lines needs its continuation; writing a file opens it and writes to it.
    if (c == "read_text_file_lines") {
      add_allow(m, c, {"read_text_file_lines", "read_text_file_lines_next"});
    } else if (c == "write_file") {
      add_allow(m, c, {"write_file", "open", "write"});
    } else {
      add_allow(m, c, {c});
    }
    // The deny side names just the command itself, even for the two special cases:
    // "deny-write-file" does not deny "open" or "write", which other permissions may allow.
    add_deny(m, c, {c});
  }
  // These hold neither commands nor scopes. They exist so that identifiers naming them can be
  // resolved, as "deny-default" does below; granting them changes no command.
  for (const char* empty : {"deny-webview-data-linux", "deny-webview-data-windows", "scope"}) {
    add(m, PermissionDef{empty, {}, {}, std::nullopt, std::nullopt});
  }

  // Unlike add_allow, this takes the identifier verbatim: no action is put in front and
  // underscores are not replaced.
  const auto bundle = [&](std::string id, Names cmds) {
    add(m, PermissionDef{std::move(id), strings(cmds), {}, std::nullopt, std::nullopt});
  };
  // "read-files" below is this list without "read_dir", "watch" and "unwatch", so a new reading
  // command usually has to be entered in both.
  bundle("read-all", {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                      "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"});
  bundle("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"});
  bundle("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"});
  bundle("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"});
  bundle("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                       "write_file", "write_text_file"});
  // The same as "write-all" except for "mkdir".
  bundle("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                         "write_text_file"});
  // Each also names a scope permission among its commands; kept as it stands (see the header).
  bundle("create-app-specific-dirs", {"mkdir", "scope-app-index"});
  bundle("read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                              "read_text_file_lines_next", "exists", "scope-app-recursive"});

  for (const auto& dir : base_directories()) {
    std::vector<ScopeValue> index, direct, recursive;
    for (const auto& v : dir.variables) {
      index.push_back(path_entry(v));
      direct.push_back(path_entry(v));
      direct.push_back(path_entry(fmt::format("{}/*", v)));
      recursive.push_back(path_entry(v));
      recursive.push_back(path_entry(fmt::format("{}/**", v)));
    }
    // The plain identifier stands for the direct scope, and the other two add a suffix. The sets
    // below rely on exactly these spellings.
    const std::string scope = fmt::format("scope-{}", dir.name);
    add(m, PermissionDef{scope + "-index", {}, {}, std::move(index), std::nullopt});
    add(m, PermissionDef{scope, {}, {}, std::move(direct), std::nullopt});
    add(m, PermissionDef{scope + "-recursive", {}, {}, std::move(recursive), std::nullopt});

    const std::string prefix = fmt::format("allow-{}", dir.name);
    // Pairs one command bundle with one scope, so that a single identifier grants both. `id` is
    // needed twice, as the key and inside the set, and is therefore not moved.
    const auto add_set = [&](std::string id, std::string bundle_id, std::string scope_id) {
      m.permission_sets.emplace(id, set(id, {std::move(bundle_id), std::move(scope_id)}));
    };
    add_set(prefix + "-meta", "read-meta", scope + "-index");
    add_set(prefix + "-meta-recursive", "read-meta", scope + "-recursive");
    add_set(prefix + "-read", "read-all", scope);
    add_set(prefix + "-read-recursive", "read-all", scope + "-recursive");
    add_set(prefix + "-write", "write-all", scope);
    add_set(prefix + "-write-recursive", "write-all", scope + "-recursive");
  }
  m.permission_sets.emplace("deny-default", set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
  // The last member is itself a set, so resolving the default takes two levels: "default" leads to
  // "deny-default", and that to its two permissions.
  m.default_set = set("default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

PermissionManifest dialog_manifest() {
  PermissionManifest m;
  // Asking, confirming and plain messages are all one message dialog.
  for (const auto kind : Names{"ask", "confirm", "message"}) {
    add_allow(m, kind, {"message"});
    // "deny-ask" therefore denies "message", and with it confirming and plain messages too.
    add_deny(m, kind, {"message"});
  }
  add_pairs(m, {"open", "save"});
  m.default_set = default_allowing({"message", "save", "open"});
  return m;
}

// "open_path" gets its pair of permissions like the others but is not in the default set, so it
// has to be granted by name.
PermissionManifest opener_manifest() {
  PermissionManifest m;
  add_pairs(m, {"open_path", "open_url", "reveal_item_in_dir"});
  std::vector<ScopeValue> urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back(ScopeValue{{"url", pattern}});
  // Carries a scope and no commands. Once granted it applies to the whole plugin rather than to a
  // single command, so it limits the URLs for "allow-open-url", which has no scope of its own.
  add(m, PermissionDef{"allow-default-urls", {}, {}, std::move(urls), std::nullopt});
  m.default_set = set("default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return m;
}

}  // namespace

// The keys matter beyond lookup: granted_identifiers names them, and the members of the "core"
// default are made of a key and a set name, so "core:path:default" means the set "default" of
// "core:path".
shell::ManifestCatalog manifest_catalog() {
  shell::ManifestCatalog c;
  // "core" has no permissions of its own, only this set. Granting it brings in the defaults of
  // nine other manifests, so a change to any of those reaches the front end through here.
  c["core"].default_set = set("default", {"core:path:default", "core:event:default", "core:window:default",
                                          "core:webview:default", "core:app:default", "core:image:default",
                                          "core:resources:default", "core:menu:default", "core:tray:default"});
  c["core:app"] = module(kAppCommands, {"version", "name", shell::kShellVersionCommand, "identifier", "bundle_type",
                                        "register_listener", "remove_listener", "supports_multiple_windows"});
  c["core:event"] = module({"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"});
  c["core:image"] = module({"from_bytes", "from_path", "new", "rgba", "size"},
                           {"new", "from_bytes", "from_path", "rgba", "size"});
  c["core:menu"] = module(kMenuCommands, kMenuCommands);
  c["core:path"] = module(kPathCommands, kPathCommands);
  c["core:resources"] = module({"close"}, {"close"});
  c["core:tray"] = module(kTrayCommands, kTrayCommands);
  c["core:webview"] = module(kWebviewCommands, {"get_all_webviews", "webview_position", "webview_size",
                                                "internal_toggle_devtools"});
  c["core:window"] = module(kWindowCommands, kWindowDefaults);
  c["dialog"] = dialog_manifest();
  c["fs"] = fs_manifest();
  c["opener"] = opener_manifest();
  c["process"] = module({"exit", "restart"}, {"exit", "restart"});
  c["updater"] = module({"check", "download", "download_and_install", "install"},
                        {"check", "download", "install", "download_and_install"});
  // In the catalogue but absent from granted_identifiers, so the front end holds none of these
  // commands even though the default set lists all three.
  c["window-state"] = module({"filename", "restore_state", "save_window_state"},
                             {"filename", "restore_state", "save_window_state"});
  return c;
}

std::vector<shell::GrantedIdentifier> granted_identifiers() {
  // Some entries overlap on purpose or not, with no effect on what is allowed: "allow-open-url" is
  // already in the opener's default, so that command simply ends up with two grants.
  // "allow-write-file" also brings in "open" and "write".
  return {
      {"core", "default"},
      {"core:window", "allow-set-theme"},
      {"core:window", "allow-start-dragging"},
      {"dialog", "default"},
      {"fs", "default"},
      {"fs", "allow-mkdir"},
      {"fs", "allow-read-dir"},
      {"fs", "allow-read-file"},
      {"fs", "allow-write-file"},
      {"fs", "allow-remove"},
      {"opener", "default"},
      {"opener", "allow-open-url"},
      {"opener", "allow-reveal-item-in-dir"},
      {"opener", "allow-open-path"},
      {"process", "default"},
      {"process", "allow-restart"},
      {"updater", "default"},
  };
}

shell::FrontendPermissionSet frontend_permission_set(const shell::ManifestCatalog& catalog) {
  // The label list limits every grant to the window "main"; other windows get nothing from this
  // set.
  auto set = shell::resolve_permissions(catalog, granted_identifiers(), {"main"});
  if (!set) base::panic(fmt::format("the built-in permissions do not resolve: {}", set.error()));
  // The value lives inside the result object, so it has to be moved out explicitly; returning it
  // plainly would copy the whole set.
  return std::move(*set);
}

}  // namespace velloran::app
