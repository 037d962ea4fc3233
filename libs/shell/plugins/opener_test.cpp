/*
 * Drives the opener plugin inside a running test application and compares what reaches a recording
 * desktop with what was asked. `running` builds the application with the three commands granted
 * and the given global scope, so a refusal comes from the scope or the arguments and not from a
 * missing grant. The tests share one recorder, and an expected opening is read back right after
 * its call. That lets two of the tests end by checking that no refused request has left an opening
 * behind.
 */
#include "shell/plugins/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/recorder_desktop.h"
#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;
namespace fs = std::filesystem;
using platform::testing::RecorderDesktop;

// The program's grants of the opener's three commands to the window "main", with the opener's
// global scope `scope`.
BuiltInContext opener_context(PluginScope scope) {
  BuiltInContext ctx = testing::main_window_context(
      {"plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir"});
  // The key has to be the plugin's name, under which the global scope is looked up when a command
  // comes in.
  ctx.permissions.global_scopes["opener"] = std::move(scope);
  return ctx;
}

testing::RunningApp running(PluginScope scope) {
  Builder b;
  b.plugin(make_opener_plugin());
  return testing::RunningApp(std::move(b), opener_context(std::move(scope)));
}

// The four address patterns of the program's own scope.
PluginScope default_urls() {
  // The first list holds the allow entries, the second the deny entries; nothing is denied here.
  return {{Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}}, Json{{"url", "https://*"}}},
          {}};
}

TEST(OpenerPlugin, OpensOnlyTheAddressesItsScopeAdmits) {
  auto& desktop = RecorderDesktop::get();
  auto r = running(default_urls());
  struct Case {
    Json args;
    bool opened;
  };
  const std::vector<Case> cases = {
      {{{"url", "https://example.com/a?b=1&c=\"d\""}}, true},
      {{{"url", "http://example.com"}}, true},
      {{{"url", "mailto:someone@example.com"}}, true},
      {{{"url", "tel:+4412345"}}, true},
      {{{"url", "file:///etc/passwd"}}, false},
      {{{"url", "HTTPS://EXAMPLE.COM"}}, false},
      {{{"url", "javascript:alert(1)"}}, false},
      {{{"url", " https://example.com"}}, false},
      // No entry names a program, so a request that names one is refused.
      {{{"url", "https://example.com"}, {"with", "sh"}}, false},
  };
  for (const auto& c : cases) {
    const std::string url = c.args["url"];
    const auto answer = r.call("plugin:opener|open_url", c.args);
    if (c.opened) {
      EXPECT_TRUE(answer.ok) << url << ": " << std::get<Json>(answer.body);
      // The address must arrive as one argument with nothing changed; the quotes and the `&` of
      // the first case would not survive an unquoted pass through a shell.
      EXPECT_EQ(desktop.arguments(), std::vector<std::string>{url});
    } else {
      EXPECT_FALSE(answer.ok) << url;
      EXPECT_EQ(std::get<Json>(answer.body), Json("Not allowed to open url " + url));
    }
  }
  // The wait gives a late launch 200 ms to show up before its absence counts.
  EXPECT_FALSE(desktop.arguments(std::chrono::milliseconds(200)).has_value()) << "a refused address was opened";
}

TEST(OpenerPlugin, PathsNeedAPathEntry) {
  auto& desktop = RecorderDesktop::get();
  // The second scope below relies on `$HOME` naming this folder.
  const fs::path home = desktop.root();
  fs::create_directories(home / "docs" / "sub");
  std::ofstream(home / "docs" / "a & b.txt") << "x";
  std::ofstream(home / "secret.txt") << "x";
  // `docs/up` points back at the home folder, so `docs/up/secret.txt` is spelled as if it lay
  // below `docs` but resolves to `secret.txt` beside it.
  fs::create_directory_symlink(home, home / "docs" / "up");

  // The program's own scope has no path entry: every path is refused.
  {
    auto r = running(default_urls());
    for (const std::string& p : {(home / "docs" / "a & b.txt").string(), std::string("/"), std::string("relative")}) {
      const auto answer = r.call("plugin:opener|open_path", {{"path", p}});
      EXPECT_FALSE(answer.ok) << p;
      EXPECT_EQ(std::get<Json>(answer.body), Json("Not allowed to open path " + p));
    }
  }

  // A scope that admits what is below "$HOME/docs" and denies its "sub" folder.
  auto r = running({{Json{{"path", "$HOME/docs/**"}}}, {Json{{"path", "$HOME/docs/sub"}}}});
  const std::vector<std::pair<fs::path, bool>> cases = {
      {home / "docs" / "a & b.txt", true},
      {home / "docs" / "sub", false},
      {home / "secret.txt", false},
      {home / "docs" / ".." / "secret.txt", false},
      {home / "docs" / "up" / "secret.txt", false},  // a link that leads out of the folder
  };
  for (const auto& [path, opened] : cases) {
    const auto answer = r.call("plugin:opener|open_path", {{"path", path.string()}});
    EXPECT_EQ(answer.ok, opened) << path << ": " << std::get<Json>(answer.body);
    if (opened) {
      EXPECT_EQ(desktop.arguments(), std::vector<std::string>{path.string()});
    }
  }
  EXPECT_FALSE(desktop.arguments(std::chrono::milliseconds(200)).has_value()) << "a refused path was opened";
}

TEST(OpenerPlugin, RevealOpensTheFolderThatHoldsTheItem) {
  auto& desktop = RecorderDesktop::get();
  // The blank and the quotes in the name show that the folder is passed on as a single, unaltered
  // argument.
  const fs::path folder = desktop.root() / "reveal \"here\"";
  fs::create_directories(folder / "inner");
  std::ofstream(folder / "item.txt") << "x";
  // This scope has no path entry: unlike `open_path`, revealing is expected to work without one.
  auto r = running(default_urls());

  EXPECT_TRUE(r.call("plugin:opener|reveal_item_in_dir", {{"paths", {(folder / "item.txt").string()}}}).ok);
  EXPECT_EQ(desktop.arguments(), std::vector<std::string>{folder.string()});
  // The trailing slash must not count as a level of its own: `parent_path()` of `…/inner/` is
  // `…/inner`, not the folder that holds it. This call also uses the single `path` argument in
  // place of the `paths` list.
  EXPECT_TRUE(r.call("plugin:opener|reveal_item_in_dir", {{"path", (folder / "inner/").string()}}).ok);
  EXPECT_EQ(desktop.arguments(), std::vector<std::string>{folder.string()});

  // A missing item makes the command fail even though the folder that would hold it exists.
  const auto missing = r.call("plugin:opener|reveal_item_in_dir", {{"paths", {(folder / "gone").string()}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(r.call("plugin:opener|open_url", Json::object()).body,
            InvokeBody(Json("invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url "
                            "missing required key url")));
}

}  // namespace
}  // namespace velloran::shell
