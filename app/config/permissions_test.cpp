/*
 * Checks the permission data at three levels: the manifests as built, the set resolved from them,
 * and real calls sent through a headless shell. The first tests compare counts and selected
 * entries with figures written out by hand, so any change to a command list shows up here and has
 * to be entered twice. The bridge test runs the shell loop on a second thread, with recording
 * plugins that share one log and one mutex, and compares what reached them. The last test applies
 * the resolved opener scope to sample URLs.
 */
#include "app/config/permissions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/config/context.h"
#include "shell/app.h"
#include "shell/headless.h"
#include "shell/plugin.h"

namespace velloran::app {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Splits on whitespace, so lists can be written as one literal; an empty text gives an empty
// vector. Where a literal continues on the next line, the first part must end in a space, or the
// two words at the join become one.
std::vector<std::string> split(std::string_view words) {
  std::vector<std::string> out;
  std::istringstream in{std::string(words)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::size_t scope_entries(const shell::PermissionDef& p) {
  return (p.scope_allow ? p.scope_allow->size() : 0) + (p.scope_deny ? p.scope_deny->size() : 0);
}

// Guards against silent growth or loss: a command added to a regular module changes its permission
// count by two and its command count by one.
TEST(Manifests, GoldenCounts) {
  const shell::ManifestCatalog catalog = manifest_catalog();
  // One expected manifest. `permissions` counts the allow and deny sides together, so "core:event"
  // with four commands has 8. Rows must stand in the catalogue's iteration order, since the test
  // walks both side by side.
  struct Row {
    const char* key;
    std::size_t permissions, sets, default_members, commands;
  };
  // commands: distinct command names that the manifest's allow permissions name.
  const Row rows[] = {
      {"core", 0, 0, 9, 0},          {"core:app", 30, 0, 8, 15},   {"core:event", 8, 0, 4, 4},
      {"core:image", 10, 0, 5, 5},   {"core:menu", 44, 0, 22, 22}, {"core:path", 16, 0, 8, 8},
      {"core:resources", 2, 0, 1, 1}, {"core:tray", 24, 0, 12, 12}, {"core:webview", 36, 0, 4, 18},
      {"core:window", 156, 0, 28, 78}, {"dialog", 10, 0, 3, 3},    {"fs", 140, 151, 3, 29},
      {"opener", 7, 0, 3, 3},        {"process", 4, 0, 2, 2},      {"updater", 8, 0, 4, 4},
      {"window-state", 6, 0, 3, 3},
  };
  // Must hold before the loop: the iterator advances once per row and would run past the end if
  // there were more rows than manifests.
  ASSERT_EQ(catalog.size(), std::size(rows));
  auto it = catalog.begin();
  std::size_t permissions = 0, sets = 0, defaults = 0, entries = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    // Stops at the first mismatch, because all later rows would be compared with the wrong
    // manifest.
    ASSERT_EQ(it->first, row.key) << "iteration order";
    const shell::PermissionManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions);
    EXPECT_EQ(m.permission_sets.size(), row.sets);
    // Fatal because the next checks dereference the set; it is also why each row can simply add
    // one to `defaults` below.
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->permissions.size(), row.default_members);
    // A set, so names allowed by several permissions count once. In "dialog" the permissions for
    // ask, confirm and message all name "message", and with "open" and "save" the result is 3, not
    // 5.
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      commands.insert(p.allow_commands.begin(), p.allow_commands.end());
      entries += scope_entries(p);
      // None of the manifests uses a deny scope, so `entries` is made up of allow entries alone.
      EXPECT_FALSE(p.scope_deny.has_value());
    }
    for (const auto& [id, s] : m.permission_sets) EXPECT_TRUE(s.description.empty()) << id;
    // fs: its 27 commands and the two scope identifiers its app-folder permissions name.
    EXPECT_EQ(commands.size(), row.commands);
    permissions += m.permissions.size();
    sets += m.permission_sets.size();
    defaults += 1;
    ++it;
  }
  EXPECT_EQ(permissions, 501u);
  EXPECT_EQ(sets, 151u);
  EXPECT_EQ(defaults, 16u);
  // "app" has 5 index, 10 direct and 10 recursive entries, which makes 25. The other 24
  // directories have 1 + 2 + 2 = 5 each, which makes 120. The opener's four URL patterns bring the
  // total to 149.
  EXPECT_EQ(entries, 149u);
}

// Picks the entries where the building rules branch or could be mixed up. The comparisons are of
// vectors, so the order of entries is checked as well as their presence.
TEST(Manifests, TellingEntries) {
  const shell::ManifestCatalog c = manifest_catalog();
  // Only for permissions that have an allow scope, since the optional is dereferenced unchecked.
  // An unknown identifier makes at() throw, which fails the test.
  const auto paths = [&](const char* id) {
    std::vector<std::string> out;
    for (const auto& e : *c.at("fs").permissions.at(id).scope_allow) out.push_back(e.at("path"));
    return out;
  };
  EXPECT_EQ(paths("scope-app-index"), split("$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG"));
  EXPECT_EQ(paths("scope-app"), split("$APPCONFIG $APPCONFIG/* $APPDATA $APPDATA/* $APPLOCALDATA $APPLOCALDATA/* "
                                      "$APPCACHE $APPCACHE/* $APPLOG $APPLOG/*"));
  EXPECT_EQ(paths("scope-temp"), split("$TEMP $TEMP/*"));
  EXPECT_EQ(paths("scope-document-recursive"), split("$DOCUMENT $DOCUMENT/**"));
  EXPECT_EQ(paths("scope-applocaldata-index"), split("$APPLOCALDATA"));

  const auto members = [&](const char* id) { return c.at("fs").permission_sets.at(id).permissions; };
  EXPECT_EQ(members("allow-home-read"), split("read-all scope-home"));
  EXPECT_EQ(members("allow-app-write-recursive"), split("write-all scope-app-recursive"));
  // "appdata" is the directory with one variable, not the group "app", and the meta set pairs with
  // the index scope rather than the direct one.
  EXPECT_EQ(members("allow-appdata-meta"), split("read-meta scope-appdata-index"));
  EXPECT_EQ(members("deny-default"), split("deny-webview-data-linux deny-webview-data-windows"));

  const auto allows = [&](const char* manifest, const char* id) { return c.at(manifest).permissions.at(id).allow_commands; };
  const auto denies = [&](const char* manifest, const char* id) { return c.at(manifest).permissions.at(id).deny_commands; };
  EXPECT_EQ(allows("dialog", "allow-ask"), split("message"));
  EXPECT_EQ(allows("dialog", "allow-confirm"), split("message"));
  EXPECT_EQ(denies("dialog", "deny-ask"), split("message"));
  // The allow side brings two helper commands along and the deny side, in the next check, does
  // not. The same difference is checked for reading text lines.
  EXPECT_EQ(allows("fs", "allow-write-file"), split("write_file open write"));
  EXPECT_EQ(denies("fs", "deny-write-file"), split("write_file"));
  EXPECT_EQ(allows("fs", "allow-read-text-file-lines"), split("read_text_file_lines read_text_file_lines_next"));
  EXPECT_EQ(denies("fs", "deny-read-text-file-lines"), split("read_text_file_lines"));
  EXPECT_EQ(allows("fs", "create-app-specific-dirs"), split("mkdir scope-app-index"));
  EXPECT_EQ(allows("core:window", "allow-set-theme"), split("set_theme"));
  EXPECT_EQ(denies("core:window", "deny-set-theme"), split("set_theme"));
  EXPECT_TRUE(allows("opener", "allow-default-urls").empty());
  // The manifest takes this command's name from a shell constant, so spelling the identifier out
  // here pins the value of that constant too.
  EXPECT_EQ(c.at("core:app").permissions.count("allow-shell-version"), 1u);
  EXPECT_EQ(c.at("core").default_set->permissions,
            split("core:path:default core:event:default core:window:default core:webview:default core:app:default "
                  "core:image:default core:resources:default core:menu:default core:tray:default"));
}

// Resolves one default set at a time, so that a wrong expansion can be traced to its manifest
// instead of being lost in the full set of the next test.
TEST(Manifests, DefaultSetsExpandAsDocumented) {
  const shell::ManifestCatalog c = manifest_catalog();
  const auto core = shell::resolve_permissions(c, {{"core", "default"}}, {"main"});
  ASSERT_TRUE(core.has_value()) << core.error();
  std::map<std::string, int> per_module;
  for (const auto& [key, grants] : core->allowed_commands) {
    // Cuts the module name out of the key: "plugin:" has 7 characters, so in "plugin:menu|new" the
    // bar is at 11 and the piece is 11 - 7 = 4 characters long, "menu".
    ++per_module[key.substr(7, key.find('|') - 7)];
  }
  // The sum of the nine default sets: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28.
  EXPECT_EQ(core->allowed_commands.size(), 92u);
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                    {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}}));

  const auto fs = shell::resolve_permissions(c, {{"fs", "default"}}, {"main"});
  ASSERT_TRUE(fs.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, grants] : fs->allowed_commands) keys.push_back(key);
  // Seven real commands and the two scope identifiers, which are turned into keys like any other
  // name in a command list.
  EXPECT_EQ(keys, split("plugin:fs|exists plugin:fs|mkdir plugin:fs|read_dir plugin:fs|read_file "
                        "plugin:fs|read_text_file plugin:fs|read_text_file_lines plugin:fs|read_text_file_lines_next "
                        "plugin:fs|scope-app-index plugin:fs|scope-app-recursive"));
  EXPECT_TRUE(fs->denied_commands.empty());
  // The entry has to exist, or at() would throw, and it has to be empty: the scope identifiers
  // were read as commands and brought no paths with them.
  EXPECT_EQ(fs->global_scopes.at("fs"), shell::PluginScope{});

  const auto opener = shell::resolve_permissions(c, {{"opener", "default"}}, {"main"});
  ASSERT_TRUE(opener.has_value());
  // The default has three members but only two allow a command; the third supplies the four URL
  // patterns checked next.
  EXPECT_EQ(opener->allowed_commands.size(), 2u);
  EXPECT_EQ(opener->global_scopes.at("opener").allow.size(), 4u);
}

// Pins everything the front end may call. A failure here means that the rights of the window
// "main" have changed, whether through a grant, a default set or a command list.
TEST(FrontendPermissions, GoldenResolvedSet) {
  const shell::FrontendPermissionSet set = frontend_permission_set(manifest_catalog());
  // The keys of the set by plugin, as the front end's grants name them.
  const std::map<std::string, std::string> expected = {
      {"app", "bundle_type identifier name register_listener remove_listener shell_version supports_multiple_windows "
              "version"},
      {"dialog", "message open save"},
      {"event", "emit emit_to listen unlisten"},
      // The two scope identifiers stay among the commands of the app-folder permissions.
      {"fs", "exists mkdir open read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next remove "
             "scope-app-index scope-app-recursive write write_file"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu", "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
               "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
               "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"opener", "open_path open_url reveal_item_in_dir"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"process", "exit restart"},
      {"resources", "close"},
      {"tray", "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
               "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"updater", "check download download_and_install install"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window", "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
                 "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused "
                 "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
                 "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier "
                 "set_theme start_dragging theme title"},
  };
  std::vector<std::string> expected_keys;
  for (const auto& [plugin, names] : expected) {
    for (const auto& n : split(names)) expected_keys.push_back("plugin:" + plugin + "|" + n);
  }
  // Sorted by whole key to match the order in which the resolved set is walked, so the rows above
  // need not be kept in that order by hand.
  std::ranges::sort(expected_keys);
  std::vector<std::string> keys;
  std::size_t grants = 0;
  std::vector<std::string> doubled;
  // What every grant should look like: default origin, the window "main" alone, and nothing in the
  // last two fields. Comparing with it catches a grant that reaches another window.
  const shell::CommandGrant plain{shell::GrantOrigin{}, {"main"}, {}, std::nullopt};
  for (const auto& [key, g] : set.allowed_commands) {
    keys.push_back(key);
    grants += g.size();
    for (const auto& one : g) EXPECT_EQ(one, plain) << key;
    // Two grants mean that a command is allowed both by a default set and by an identifier of its
    // own.
    if (g.size() == 2) doubled.push_back(key);
  }
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(keys.size(), 119u);
  // Six of the 119 keys carry two grants and the other 113 carry one: 113 + 12 = 125.
  EXPECT_EQ(grants, 125u);
  EXPECT_EQ(doubled, split("plugin:fs|mkdir plugin:fs|read_dir plugin:fs|read_file plugin:opener|open_url "
                           "plugin:opener|reveal_item_in_dir plugin:process|restart"));
  // Holds although the fs default includes "deny-default", because the two permissions in that set
  // list no commands.
  EXPECT_TRUE(set.denied_commands.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_FALSE(set.has_app_manifest);
  ASSERT_EQ(set.global_scopes.size(), 2u);
  EXPECT_EQ(set.global_scopes.at("fs"), shell::PluginScope{});
  // The patterns keep the order in which opener_manifest lists them. Although "allow-open-url" is
  // granted twice, each pattern appears once, since only "allow-default-urls" carries them.
  EXPECT_EQ(set.global_scopes.at("opener").allow,
            (std::vector<shell::ScopeValue>{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                                            Json{{"url", "https://*"}}}));
  EXPECT_TRUE(set.global_scopes.at("opener").deny.empty());
}

// Answers every call it receives with "<plugin> <command>" and records it.
class RecordingPlugin final : public shell::Plugin {
 public:
  // The log and the mutex are borrowed from the test and shared by all recorders, so both must
  // outlive every plugin.
  RecordingPlugin(std::string name, std::vector<std::string>* log, std::mutex* mu)
      : name_(std::move(name)), log_(log), mu_(mu) {}
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, shell::Invoke call) override {
    const std::string what = name_ + " " + std::string(command);
    {
      // Held just for the append and released before the call is answered, so that whatever the
      // answer sets off does not run under the lock.
      std::lock_guard lock(*mu_);
      log_->push_back(what);
    }
    call.resolve(what);
    // Tells the shell that the call was taken, whatever the command was. A command missing from
    // the log was therefore stopped before it reached the plugin.
    return true;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::mutex* mu_;
};

// Sends calls the way a page would and checks two things: the answer each caller gets, and,
// through the log, that refused calls never reached a plugin.
TEST(FrontendPermissions, CallsThroughTheBridge) {
  // Declared before the builder and the app so that they are destroyed after them; the recorders
  // and the handler below keep pointers or references to both.
  std::mutex mu;
  std::vector<std::string> reached;
  shell::Builder builder;
  // There is no recorder named "app", so the expected answers to its "version" and "name" come
  // from the shell itself, and neither call shows up in the log.
  for (const char* name : {"dialog", "event", "fs", "image", "menu", "opener", "path", "process", "resources", "tray",
                           "updater", "webview", "window", "window-state", "single-instance"}) {
    builder.plugin(std::make_unique<RecordingPlugin>(name, &reached, &mu));
  }
  builder.invoke_handler([&](shell::Invoke call) {
    // Returning false leaves the call unanswered by the handler, and the caller is told that the
    // command was not found, as the "vault_explode" case expects.
    if (call.command() != "ping" && call.command() != "note_read") return false;
    {
      std::lock_guard lock(mu);
      // Logged before the argument is checked, so "app note_read" appears in the log even though
      // that call is rejected.
      reached.push_back("app " + call.command());
    }
    if (call.command() == "note_read") {
      const auto id = call.required_arg("id");
      // The comma sends the rejection and then returns true: a call with bad arguments has still
      // been answered, and returning false would report the command as unknown.
      if (!id) return call.reject(id.error()), true;
    }
    call.resolve("pong");
    return true;
  });
  auto backend = std::make_shared<shell::HeadlessBackend>();
  // The permissions under test come in with the built-in context, so this also covers their way
  // into the shell.
  auto app = builder.build(generated_context(nullptr), backend);
  ASSERT_TRUE(app.has_value()) << app.error();
  // run() stays busy until exit() is called, so it gets a thread of its own while the test sends
  // calls from this one.
  std::thread loop([&] { app->run(); });

  const shell::CallerContext main = shell::HeadlessBackend::main_page();
  // Same page address but another window label, which isolates the check on the label. The next
  // caller is the reverse: the label "main" with a foreign address.
  const shell::CallerContext other_window{"settings", "settings", main.url};
  const shell::CallerContext foreign{"main", "main", "https://example.com/"};
  const std::string refused = " not allowed by the front end's permissions";
  // `body` defaults to an empty object, the usual call without arguments. The last case replaces
  // it with bytes to show that a named argument cannot be read from such a payload.
  struct Case {
    std::string command;
    shell::CallerContext from;
    bool ok;
    std::string answer;
    shell::InvokeBody body = Json::object();
  };
  // Plugin commands need the right label and the right address. The app's own "ping" is answered
  // for the other window too, but is refused to the foreign page. The channel fetch case expects
  // "not found" instead of a refusal, so it is not the permission set that turns it away.
  const std::vector<Case> cases = {
      {"plugin:window|title", main, true, "window title"},
      {"plugin:window|set_theme", main, true, "window set_theme"},
      {"plugin:window|start_dragging", main, true, "window start_dragging"},
      {"plugin:window|set_title", main, false, "Command plugin:window|set_title" + refused},
      {"plugin:window|close", main, false, "Command plugin:window|close" + refused},
      {"plugin:window-state|restore_state", main, false, "Command plugin:window-state|restore_state" + refused},
      {"plugin:fs|copy_file", main, false, "Command plugin:fs|copy_file" + refused},
      {"plugin:fs|rename", main, false, "Command plugin:fs|rename" + refused},
      {"plugin:fs|write_text_file", main, false, "Command plugin:fs|write_text_file" + refused},
      {"plugin:fs|write_file", main, true, "fs write_file"},
      {"plugin:fs|open", main, true, "fs open"},
      {"plugin:fs|write", main, true, "fs write"},
      {"plugin:app|set_app_theme", main, false, "Command plugin:app|set_app_theme" + refused},
      {"plugin:webview|create_webview_window", main, false, "Command plugin:webview|create_webview_window" + refused},
      {"plugin:opener|open_path", main, true, "opener open_path"},
      {"plugin:opener|reveal_item_in_dir", main, true, "opener reveal_item_in_dir"},
      {"plugin:dialog|message", main, true, "dialog message"},
      {"plugin:process|restart", main, true, "process restart"},
      {"plugin:updater|check", main, true, "updater check"},
      {"plugin:app|version", main, true, "0.0.45"},
      {"plugin:app|name", main, true, "Velloran"},
      {"plugin:window|title", other_window, false, "Command plugin:window|title" + refused},
      {"plugin:dialog|open", other_window, false, "Command plugin:dialog|open" + refused},
      {"plugin:window|title", foreign, false, "Command plugin:window|title" + refused},
      {"ping", main, true, "pong"},
      {"ping", other_window, true, "pong"},
      {"ping", foreign, false, "Command ping" + refused},
      {std::string(shell::kChannelFetchCommand), foreign, false, "Command plugin:channel|fetch not found"},
      {"vault_explode", main, false, "Command vault_explode not found"},
      {"note_read", main, false,
       "invalid args `id` for command `note_read`: command note_read expected a value for key id but the IPC call "
       "used a bytes payload",
       shell::Bytes{1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.from.window_label + " at " + c.from.url);
    auto f = backend->invoke(shell::InvokeRequest{c.command, c.body, c.from});
    // Bounded, so a lost answer fails the test instead of hanging it, and fatal, because get()
    // would block on a future that is not ready. Waiting for each answer before the next call also
    // gives the log a fixed order.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    const auto r = f.get();
    EXPECT_EQ(r.ok, c.ok);
    // Rejections arrive as a JSON string just like the recorders' answers, so one comparison
    // serves both outcomes.
    EXPECT_EQ(std::get<Json>(r.body), c.answer);
  }
  // Must come before the join, which waits for run() to return.
  app->handle().exit(0);
  loop.join();
  // Read without the mutex, as all calls have been answered and the loop thread has ended. "app
  // ping" appears twice, for the main and the settings window; the foreign page's call is missing
  // because it was refused before the handler ran.
  EXPECT_EQ(reached, (std::vector<std::string>{"window title", "window set_theme", "window start_dragging",
                                               "fs write_file", "fs open", "fs write", "opener open_path",
                                               "opener reveal_item_in_dir", "dialog message", "process restart",
                                               "updater check", "app ping", "app ping", "app note_read"}));
}

// Tests the patterns by their effect on whole URLs rather than by their text.
TEST(FrontendPermissions, OpenerUrlScope) {
  const shell::FrontendPermissionSet set = frontend_permission_set(manifest_catalog());
  // Refers into `set`, which must therefore stay alive for the whole test.
  const shell::PluginScope& opener = set.global_scopes.at("opener");
  struct Case {
    const char* url;
    // The program asked to open the URL, if any. The "firefox" case is refused although its URL
    // matches a pattern, since the scope entries name no program.
    std::optional<std::string_view> program;
    bool allowed;
  };
  // Matching is literal and starts at the first character: upper-case "HTTPS" and a leading space
  // both fail, and "file:" and "javascript:" have no pattern at all.
  const Case cases[] = {
      {"https://example.com/page", std::nullopt, true},
      {"http://localhost:8787/mcp", std::nullopt, true},
      {"mailto:someone@example.com", std::nullopt, true},
      {"tel:+81-3-1234", std::nullopt, true},
      {"file:///etc/passwd", std::nullopt, false},
      {"HTTPS://example.com/", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"https://example.com/", "firefox", false},
      {" https://example.com/", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::scope_allows_url(opener, c.url, c.program), c.allowed) << c.url;
}

}  // namespace
}  // namespace velloran::app
