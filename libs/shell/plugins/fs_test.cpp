/*
 * Drives the file plugin through a running app, calling its commands by their full names and
 * checking both the answers and the disk. A temporary folder stands in for HOME, so scope entries
 * written with $HOME point into it. One test gives an empty scope and expects refusals; the other
 * works inside one folder and then tries several ways out of it.
 */
#include "shell/plugins/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "platform/testing/scoped_env.h"
#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;
namespace fs = std::filesystem;

// Holds the commands that handle() accepts. A command added to the plugin must be added here too,
// or the app under test gets no key for it.
const std::vector<std::string> kCommands = {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
                                            "read_text_file_lines", "read_text_file_lines_next", "remove",
                                            "write", "write_file"};

// home_ is declared before env_, so the folder exists before HOME is set to it and is removed only
// after env_ is gone.
class FsPluginTest : public ::testing::Test {
 protected:
  FsPluginTest() { env_.set("HOME", home_.path().string()); }

  testing::RunningApp running(PluginScope scope) {
    std::vector<std::string> keys;
    for (const auto& c : kCommands) keys.push_back("plugin:fs|" + c);
    BuiltInContext ctx = testing::main_window_context(keys);
    ctx.permissions.global_scopes["fs"] = std::move(scope);
    Builder b;
    b.plugin(make_fs_plugin());
    return testing::RunningApp(std::move(b), std::move(ctx));
  }

  base::testing::TempDir home_;
  platform::testing::ScopedEnv env_;
};

TEST_F(FsPluginTest, AnEmptyScopeRefusesEveryPath) {
  std::ofstream(home_ / "note.md") << "x";
  auto r = running({});
  const std::string path = (home_ / "note.md").string();
  for (const auto& c : kCommands) {
    if (c == "write" || c == "read_text_file_lines_next") continue;  // these take a resource, not a path
    // The same arguments serve all the commands; those that need no "data" ignore it.
    const auto answer = r.call("plugin:fs|" + c, {{"path", path}, {"data", "y"}});
    EXPECT_FALSE(answer.ok) << c;
    EXPECT_EQ(std::get<Json>(answer.body), Json("forbidden path: " + path)) << c;
  }
  // The loop also called "remove" and "write_file" on this file, so its survival shows that the
  // refusal came before the deletion.
  EXPECT_TRUE(fs::exists(home_ / "note.md"));
  // 1 is the first rid the plugin would hand out, but no open succeeded, so nothing is stored
  // under it.
  EXPECT_FALSE(r.call("plugin:fs|write", {{"rid", 1}, {"data", "y"}}).ok);
}

TEST_F(FsPluginTest, WorksWithinItsScopeAndNowhereElse) {
  fs::create_directories(home_ / "notes");
  std::ofstream(home_ / "secret") << "s";
  // The link leads from inside the scope back to its parent, which makes "up/secret" below another
  // name for the forbidden file.
  fs::create_directory_symlink(home_.path(), home_ / "notes" / "up");
  // The first list holds the allow entries, for the folder itself and for what lies beneath it;
  // the second, the deny list, is empty.
  auto r = running({{Json{{"path", "$HOME/notes"}}, Json{{"path", "$HOME/notes/**"}}}, {}});
  const auto at = [&](const std::string& rel) { return (home_ / "notes" / rel).string(); };
  const auto ok = [&](const std::string& cmd, Json args) {
    const auto a = r.call("plugin:fs|" + cmd, std::move(args));
    // A "read_file" answer holds Bytes, and std::get<Json> would throw on it, so the type is
    // tested before the message is built.
    EXPECT_TRUE(a.ok) << cmd << ": " << (std::holds_alternative<Json>(a.body) ? std::get<Json>(a.body).dump() : "bytes");
    return a.body;
  };

  ok("mkdir", {{"path", at("a/b")}, {"options", {{"recursive", true}}}});
  ok("write_file", {{"path", at("a/b/n.md")}, {"data", "one\r\ntwo\n"}});
  // The byte values 51 and 10 are "3" and a line feed, which covers the list form of "data" as
  // well as appending.
  ok("write_file", {{"path", at("a/b/n.md")}, {"data", {51, 10}}, {"options", {{"append", true}}}});
  EXPECT_EQ(std::get<Json>(ok("read_text_file", {{"path", at("a/b/n.md")}})), "one\r\ntwo\n3\n");
  // "one\r\n" is 5 bytes, "two\n" is 4 and the appended "3\n" is 2, together 11.
  EXPECT_EQ(std::get<Bytes>(ok("read_file", {{"path", at("a/b/n.md")}})).size(), 11u);
  EXPECT_EQ(std::get<Json>(ok("exists", {{"path", at("a/b/n.md")}})), true);
  EXPECT_EQ(std::get<Json>(ok("exists", {{"path", at("gone")}})), false);
  EXPECT_EQ(std::get<Json>(ok("read_dir", {{"path", at("a/b")}})),
            Json::parse(R"([{"name":"n.md","isDirectory":false,"isFile":true,"isSymlink":false}])"));

  const Json lines = std::get<Json>(ok("read_text_file_lines", {{"path", at("a/b/n.md")}}));
  std::vector<Json> got;
  // Three lines need a fourth call to see the null that marks the end, and that call also drops
  // the reader.
  for (int i = 0; i < 4; ++i) got.push_back(std::get<Json>(ok("read_text_file_lines_next", {{"rid", lines}})));
  EXPECT_EQ(got, (std::vector<Json>{"one", "two", "3", nullptr}));
  EXPECT_FALSE(r.call("plugin:fs|read_text_file_lines_next", {{"rid", lines}}).ok) << "a finished reader is gone";

  const Json file = std::get<Json>(ok("open", {{"path", at("w.md")}, {"options", {{"write", true}, {"createNew", true}}}}));
  EXPECT_EQ(std::get<Json>(ok("write", {{"rid", file}, {"data", "abc"}})), 3);
  // The file exists since the first "open", so the same "createNew" request must now fail.
  EXPECT_FALSE(r.call("plugin:fs|open", {{"path", at("w.md")}, {"options", {{"write", true}, {"createNew", true}}}}).ok);

  ok("remove", {{"path", at("a")}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(home_ / "notes" / "a"));

  // Outside the scope, whatever the spelling: a sibling, "..", a link that leads out, a
  // relative path.
  for (const std::string& path : {(home_ / "secret").string(), at("../secret"), at("up/secret"), std::string("notes/w.md")}) {
    const auto a = r.call("plugin:fs|read_text_file", {{"path", path}});
    EXPECT_FALSE(a.ok) << path;
    EXPECT_EQ(std::get<Json>(a.body), Json("forbidden path: " + path));
  }
  EXPECT_FALSE(r.call("plugin:fs|remove", {{"path", (home_ / "secret").string()}}).ok);
  EXPECT_TRUE(fs::exists(home_ / "secret"));
}

}  // namespace
}  // namespace velloran::shell
