/*
 * Drives the dispatcher the way the shell does, but without a window or a running loop, and checks
 * what comes back. The fixture points the home and data folders at a temporary directory and
 * builds a headless application; send turns a name and a payload into a call whose answer arrives
 * through a future, and call waits for that answer. The tests cover name recognition, the timing
 * of synchronous commands, the exact decoding errors, and the answers of a few bodies. The last
 * two tests need no application and exercise the vault path helpers directly.
 */
#include "app/commands/dispatch.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "app/commands/command_names.h"
#include "base/testing/temp_dir.h"
#include "core/recent.h"
#include "core/vault.h"
#include "platform/testing/scoped_env.h"
#include "shell/headless.h"

namespace velloran::app {
namespace {

using base::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The defaults, not ok with a null body, are also what call_with returns when no answer came in
// time.
struct Answer {
  bool ok = false;
  Json body;
};

// The dispatcher against an application on the headless backend (its loop is not needed: the
// calls are handed to the dispatcher directly, as the shell's bridge does).
class DispatchTest : public ::testing::Test {
 protected:
  // The environment is redirected before the application is built, so the recent list and the
  // vaults' data folders are looked up under the temporary directory and not in the user's own.
  explicit DispatchTest(bool manage_state = true) {
    env_.set("HOME", (home_ / "home").string())
        .set("XDG_DATA_HOME", (home_ / "data").string())
        .set("XDG_CONFIG_HOME", (home_ / "config").string());
    shell::Builder builder;
    // Both managed types that run_command may look for are registered, the application state and
    // the embedding engine; without them a command that declares one would be rejected before its
    // body.
    if (manage_state) builder.manage(state_).manage(std::make_shared<EmbedEngine>());
    auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
    // A constructor cannot use the ASSERT macros, which return from the enclosing function, so a
    // failed build is thrown and GoogleTest reports it as a failure.
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
  }

  // What dispatch_command returned, and the answer to come. The future is worth waiting for only
  // when handled is true, because an unrecognised name is not answered by the dispatcher.
  struct Pending {
    bool handled;
    std::future<Answer> answer;
  };

  // Sends one call and returns without waiting. The promise is held by a shared pointer in the
  // responder, because an asynchronous command answers from its task, possibly after this function
  // has returned.
  Pending send(const std::string& command, shell::InvokeBody body) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell::Responder responder(command, [promise](shell::InvokeResponse r) {
      // std::get throws unless the body is JSON, and a second set_value would throw too, so a
      // promise takes one answer at most.
      promise->set_value(Answer{r.ok, std::get<Json>(r.body)});
    });
    shell::Invoke call(shell::InvokeRequest{command, std::move(body), shell::HeadlessBackend::main_page()}, responder);
    const bool handled = dispatch_command(std::move(call), app_->handle());
    return Pending{handled, std::move(future)};
  }

  Answer call(const std::string& command, Json args = Json::object()) { return call_with(command, std::move(args)); }

  // Accepts any payload, so a test can send raw bytes as well as a JSON object. The name must be
  // recognised.
  Answer call_with(const std::string& command, shell::InvokeBody args) {
    auto p = send(command, std::move(args));
    EXPECT_TRUE(p.handled) << command;
    // The limit turns a lost answer into a failure that names the command, where a plain get()
    // would block the whole run.
    if (p.answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return p.answer.get();
  }

  // Members are destroyed in reverse order: the application goes first, while the state, the
  // redirected environment and the folder still exist. Moving app_ up would break that.
  base::testing::TempDir home_;
  platform::testing::ScopedEnv env_;
  AppState state_;
  std::optional<shell::App> app_;
};

TEST_F(DispatchTest, RecognisesExactlyTheCommandNames) {
  // Near misses of real names: other case, a space on either side, one letter missing or added, a
  // trailing underscore, and a plugin call, which is not the dispatcher's to answer.
  for (const char* name : {"Ping", "ping ", " ping", "pin", "pingg", "plugin:app|name", "", "note_read_",
                           "vault_statuses", "NOTE_READ"}) {
    auto p = send(name, Json::object());
    EXPECT_FALSE(p.handled) << name;
  }
  // Every name of the table is taken over.
  std::set<std::string> handled;
  std::vector<Pending> pending;
  for (const auto& c : dispatcher_table()) {
    // With an empty object, commands that need an argument are rejected for the missing key and
    // the others run their bodies. Either way the name counts as handled.
    auto p = send(c.name, Json::object());
    if (p.handled) handled.insert(c.name);
    // Kept so that the loop at the end can wait for the answers; leaving the test earlier would
    // destroy the fixture while tasks may still be using it.
    pending.push_back(std::move(p));
  }
  // The set counts a repeated name once, so reaching 61 also shows that the table's names are
  // distinct.
  EXPECT_EQ(handled.size(), kCommandCount);
  // The tasks use the application state: the test's state outlives every one of them.
  for (auto& p : pending) {
    if (p.handled) {
      EXPECT_EQ(p.answer.wait_for(60s), std::future_status::ready);
    }
  }
}

TEST_F(DispatchTest, SynchronousCommandsAnswerBeforeTheDispatcherReturns) {
  for (const char* name : {"ping", "os_locale", "vault_default_new_path", "vault_recent", "vault_auto_open_pending",
                           "open_path"}) {
    // Only open_path takes a path. The other commands ignore the extra key, because run_command
    // looks up just the keys in the signature. The path need not exist, since a rejection is an
    // answer too.
    auto p = send(name, Json{{"path", "/nonexistent"}});
    ASSERT_TRUE(p.handled);
    // A wait of zero seconds only polls: the future is ready here if the answer was set before
    // now, with no time granted to a task.
    EXPECT_EQ(p.answer.wait_for(0s), std::future_status::ready) << name;
  }
  const Answer pong = call("ping");
  EXPECT_TRUE(pong.ok);
  EXPECT_EQ(pong.body, "pong");
}

// The shell's plain-text decoding errors, for every argument kind of the table.
TEST_F(DispatchTest, ArgumentDecodingErrors) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The command name appears twice, so positions are numbered. For path and open_path it gives:
  // invalid args `path` for command `open_path`: command open_path missing required key path.
  const std::string missing = "invalid args `{0}` for command `{1}`: command {1} missing required key {0}";
  auto miss = [&](const std::string& key, const std::string& command) {
    // fmt checks format strings at compile time; runtime() is needed because this one is a
    // std::string variable.
    return fmt::format(fmt::runtime(missing), key, command);
  };
  auto bad = [](const std::string& key, const std::string& command, const std::string& detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
  };
  // Keys are matched in camel case, so note_ids is reported as a missing noteIds. Nothing is
  // converted: "5" is not a number, 1 is not a boolean. Ranges are checked as well: 2147483648 is
  // one more than the largest i32, and -1 does not fit a u32. An optional argument such as locale
  // may be absent, but when present it must have the right type.
  const Case cases[] = {
      {"vault_pick_existing", Json::object(), miss("path", "vault_pick_existing")},
      {"vault_pick_existing", {{"path", 5}}, bad("path", "vault_pick_existing", "invalid type: integer `5`, expected a string")},
      {"vault_pick_existing", {{"path", nullptr}}, bad("path", "vault_pick_existing", "invalid type: null, expected a string")},
      {"vault_create_new", {{"locale", "ja"}}, miss("path", "vault_create_new")},
      {"vault_create_new", {{"path", "/v"}, {"locale", 1}}, bad("locale", "vault_create_new", "invalid type: integer `1`, expected a string")},
      {"notes_list", {{"limit", 1}, {"offset", 0}}, miss("sort", "notes_list")},
      {"notes_list", {{"sort", "updatedDesc"}, {"limit", 1}, {"offset", 0}},
       bad("sort", "notes_list", "unknown variant `updatedDesc`, expected one of `UpdatedDesc`, `CreatedDesc`, `TitleAsc`, `WordCountDesc`")},
      {"notes_list", {{"sort", 0}, {"limit", 1}, {"offset", 0}}, bad("sort", "notes_list", "invalid type: integer `0`, expected enum NoteSort")},
      {"notes_list", {{"sort", "TitleAsc"}, {"limit", 2147483648ll}, {"offset", 0}},
       bad("limit", "notes_list", "invalid value: integer `2147483648`, expected i32")},
      {"notes_list", {{"sort", "TitleAsc"}, {"limit", 1.5}, {"offset", 0}},
       bad("limit", "notes_list", "invalid type: floating point `1.5`, expected i32")},
      {"notes_list", {{"sort", "TitleAsc"}, {"limit", 1}}, miss("offset", "notes_list")},
      {"query_notes", Json::object(), miss("query", "query_notes")},
      {"vector_map", {{"note_ids", Json::array()}}, miss("noteIds", "vector_map")},
      {"vector_map", {{"noteIds", "a"}}, bad("noteIds", "vector_map", "invalid type: string \"a\", expected a sequence")},
      {"vector_map", {{"noteIds", {"a", 1}}}, bad("noteIds", "vector_map", "invalid type: integer `1`, expected a string")},
      {"note_read", Json::object(), miss("id", "note_read")},
      {"note_write", {{"id", "x"}}, miss("body", "note_write")},
      {"note_write", {{"id", "x"}, {"body", true}}, bad("body", "note_write", "invalid type: boolean `true`, expected a string")},
      {"note_history_list", Json::object(), miss("id", "note_history_list")},
      {"note_history_get", {{"entry_id", 1}}, miss("entryId", "note_history_get")},
      {"note_history_get", {{"entryId", "1"}}, bad("entryId", "note_history_get", "invalid type: string \"1\", expected f64")},
      {"note_create", {{"relativePath", "a.md"}}, miss("title", "note_create")},
      {"note_create", {{"title", "t"}, {"relativePath", 3}}, bad("relativePath", "note_create", "invalid type: integer `3`, expected a string")},
      {"note_import", {{"filename", "a.md"}}, miss("content", "note_import")},
      {"note_import", {{"filename", "a.md"}, {"content", ""}, {"folder", Json::array()}},
       bad("folder", "note_import", "invalid type: sequence, expected a string")},
      {"templates_list", Json::object(), miss("folder", "templates_list")},
      {"export_write", {{"path", "/x"}}, miss("content", "export_write")},
      {"export_write_bytes", {{"path", "/x"}, {"bytes_b64", ""}}, miss("bytesB64", "export_write_bytes")},
      {"open_path", Json::object(), miss("path", "open_path")},
      {"open_path", {{"path", Json::object()}}, bad("path", "open_path", "invalid type: map, expected a string")},
      {"note_backlinks", Json::object(), miss("id", "note_backlinks")},
      {"note_related", {{"id", "x"}}, miss("limit", "note_related")},
      {"note_related", {{"id", "x"}, {"limit", -1}}, bad("limit", "note_related", "invalid value: integer `-1`, expected u32")},
      {"search_notes", {{"limit", 5}}, miss("query", "search_notes")},
      {"search_notes", {{"query", "q"}, {"limit", "5"}}, bad("limit", "search_notes", "invalid type: string \"5\", expected i32")},
      {"obsidian_import", Json::object(), miss("strategy", "obsidian_import")},
      {"obsidian_theme_css", Json::object(), miss("name", "obsidian_theme_css")},
      {"obsidian_set_css_theme", {{"cssTheme", false}}, bad("cssTheme", "obsidian_set_css_theme", "invalid type: boolean `false`, expected a string")},
      {"attachment_save", {{"filename", "a.png"}}, miss("bytesB64", "attachment_save")},
      {"attachment_save", {{"bytesB64", ""}}, miss("filename", "attachment_save")},
      {"attachment_save", {{"filename", "a.png"}, {"bytesB64", ""}, {"notePath", 1}},
       bad("notePath", "attachment_save", "invalid type: integer `1`, expected a string")},
      {"note_rename", {{"id", "x"}, {"new_relative_path", "y"}}, miss("newRelativePath", "note_rename")},
      {"note_delete", Json::object(), miss("id", "note_delete")},
      {"note_restore", Json::object(), miss("id", "note_restore")},
      {"note_purge", Json::object(), miss("id", "note_purge")},
      {"note_set_starred", {{"id", "x"}}, miss("value", "note_set_starred")},
      {"note_set_starred", {{"id", "x"}, {"value", 1}}, bad("value", "note_set_starred", "invalid type: integer `1`, expected a boolean")},
      {"note_set_locked", {{"value", true}}, miss("id", "note_set_locked")},
      {"folder_set_locked", {{"path", "f"}, {"value", "true"}},
       bad("value", "folder_set_locked", "invalid type: string \"true\", expected a boolean")},
      {"folder_create", {{"relative_path", "f"}}, miss("relativePath", "folder_create")},
      {"folder_rename", {{"oldPath", "a"}}, miss("newPath", "folder_rename")},
      {"folder_delete", Json::object(), miss("relativePath", "folder_delete")},
      {"mcp_http_set_autostart", {{"enabled", nullptr}}, bad("enabled", "mcp_http_set_autostart", "invalid type: null, expected a boolean")},
      {"set_semantic_threshold", Json::object(), miss("value", "set_semantic_threshold")},
      {"set_semantic_threshold", {{"value", "0.5"}}, bad("value", "set_semantic_threshold", "invalid type: string \"0.5\", expected f32")},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    // The whole body must be a plain JSON string; an object with kind and message would not
    // compare equal.
    EXPECT_EQ(a.body, Json(c.error)) << c.command << " " << c.args.dump();
  }
}

TEST_F(DispatchTest, BytesPayloadForAKeyedArgument) {
  // A byte payload has no keys, so looking up id fails with a message of its own, distinct from
  // the one for a missing key.
  const Answer a = call_with("note_read", shell::Bytes{1, 2, 3});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, Json("invalid args `id` for command `note_read`: command note_read expected a value for key id but "
                         "the IPC call used a bytes payload"));
  // A command without arguments never looks at the payload.
  EXPECT_EQ(call_with("ping", shell::Bytes{1}).body, "pong");
}

// With valid arguments and no vault open, every command reaches its body: none answers that it
// is not built.
TEST_F(DispatchTest, EveryCommandIsBuilt) {
  // The smallest valid arguments for each command that takes any; optional ones are mostly left
  // out. obsidian_set_css_theme can do without its argument but still needs an entry, because the
  // check below goes by the signature. The export paths lie in the temporary folder, as those
  // commands need no open vault to be given a target.
  const std::map<std::string, Json> args = {
      {"vault_pick_existing", {{"path", "/v"}}},
      {"vault_create_new", {{"path", "/v"}}},
      {"notes_list", {{"sort", "UpdatedDesc"}, {"limit", 10}, {"offset", 0}}},
      {"query_notes", {{"query", ""}}},
      {"vector_map", {{"noteIds", Json::array()}}},
      {"note_read", {{"id", "x"}}},
      {"note_write", {{"id", "x"}, {"body", ""}}},
      {"note_history_list", {{"id", "x"}}},
      {"note_history_get", {{"entryId", 1}}},
      {"note_create", {{"title", "t"}}},
      {"note_import", {{"filename", "a.md"}, {"content", ""}}},
      {"templates_list", {{"folder", "t"}}},
      {"export_write", {{"path", (home_ / "x.html").string()}, {"content", ""}}},
      {"export_write_bytes", {{"path", (home_ / "x.pdf").string()}, {"bytesB64", ""}}},
      {"open_path", {{"path", "/nonexistent"}}},
      {"note_backlinks", {{"id", "x"}}},
      {"note_related", {{"id", "x"}, {"limit", 5}}},
      {"search_notes", {{"query", "q"}}},
      {"obsidian_import", {{"strategy", "never"}}},
      {"obsidian_theme_css", {{"name", "t"}}},
      {"obsidian_set_css_theme", Json::object()},
      {"attachment_save", {{"filename", "a.png"}, {"bytesB64", ""}}},
      {"note_rename", {{"id", "x"}, {"newRelativePath", "y"}}},
      {"note_delete", {{"id", "x"}}},
      {"note_restore", {{"id", "x"}}},
      {"note_purge", {{"id", "x"}}},
      {"note_set_starred", {{"id", "x"}, {"value", true}}},
      {"note_set_locked", {{"id", "x"}, {"value", true}}},
      {"folder_set_locked", {{"path", "f"}, {"value", true}}},
      {"folder_create", {{"relativePath", "f"}}},
      {"folder_rename", {{"oldPath", "a"}, {"newPath", "b"}}},
      {"folder_delete", {{"relativePath", "f"}}},
      {"mcp_http_set_autostart", {{"enabled", false}}},
      {"set_semantic_threshold", {{"value", 0.5}}},
  };
  for (const auto& c : dispatcher_table()) {
    const auto it = args.find(c.name);
    // Works in both directions: it stops the test at a command with arguments but no entry here,
    // and at a command without arguments that has one.
    ASSERT_EQ(it != args.end(), !c.args.empty()) << c.name << ": add its valid arguments above";
    const Answer a = call(c.name, it == args.end() ? Json::object() : it->second);
    const Json unsupported = {{"kind", "Unsupported"}, {"message", c.name + " is not built yet"}, {"retriable", false}};
    // Just this one answer is refused. Other errors pass, such as those that come from having no
    // vault open.
    EXPECT_NE(a.body, unsupported) << c.name;
  }
}

// Opening itself is shown end to end with a recorder as the default application; here, the
// refusal of a path that does not exist.
TEST_F(DispatchTest, OpenPathOfAMissingFile) {
  // The space, quotes and ampersand must come back unchanged in the error message, which the
  // prefix check below compares with the raw path.
  const std::string path = (home_ / "a \"b\" & c").string();
  const Answer a = call("open_path", {{"path", path}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body["kind"], "Io");
  const auto message = a.body["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("open " + path + ": ")) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_EQ(a.body["retriable"], false);
}

TEST_F(DispatchTest, VaultRecent) {
  // With no recent file yet, the answer is an empty list and not an error.
  EXPECT_EQ(call("vault_recent").body, Json::array());

  core::RecentList list;
  // Opened in the order /a, /gone, /c, so the expected answer below runs from the newest to the
  // oldest: /c, /gone, /a.
  for (const char* v : {"/a", "/gone", "/c"}) core::note_vault_opened(list, v);
  ASSERT_TRUE(core::save_recent(list).has_value());
  const Answer a = call("vault_recent");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, Json::parse(R"([{"path":"/c"},{"path":"/gone"},{"path":"/a"}])"));

  // Replaces the list saved above with text that does not parse. The save has to come first: it
  // leaves the Velloran folder in place, and an ofstream does not create missing folders.
  std::ofstream(home_ / "data" / "Velloran" / "recent.json") << "{not json";
  const Answer broken = call("vault_recent");
  EXPECT_FALSE(broken.ok);
  // A damaged file is reported as an error of its own kind, so it can be told apart from an empty
  // list.
  EXPECT_EQ(broken.body["kind"], "Json");
  EXPECT_TRUE(broken.body["message"].get<std::string>().starts_with("json error: "));
  EXPECT_EQ(broken.body["retriable"], false);
}

TEST_F(DispatchTest, StateNotManaged) {
  shell::Builder builder;
  auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
  ASSERT_TRUE(built.has_value());
  // Replaces the fixture's application with one that manages nothing; send takes its handle from
  // app_ and so uses the new one.
  app_.emplace(std::move(*built));
  // The id is valid on purpose: arguments are checked before managed states, so a bad one would be
  // rejected first and hide the error under test.
  const Answer a = call("note_read", {{"id", "x"}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body, Json("state not managed for field `state` on command `note_read`. You must call `.manage()` "
                         "before using this command"));
}

TEST(DefaultNewVaultPath, FirstFreeSibling) {
  base::testing::TempDir docs;
  EXPECT_EQ(default_new_vault_path(docs.path()).value(), (docs / "Velloran").string());
  // A plain file takes the name too, since the helper only asks whether stat succeeds.
  std::ofstream(docs / "Velloran") << "a file counts";
  EXPECT_EQ(default_new_vault_path(docs.path()).value(), (docs / "Velloran-2").string());
  fs::create_directory(docs / "Velloran-2");
  EXPECT_EQ(default_new_vault_path(docs.path()).value(), (docs / "Velloran-3").string());
  // Together with the file and Velloran-2 this occupies every candidate up to 999, so the helper
  // falls back to the first name even though it is taken.
  for (int n = 3; n <= 999; ++n) fs::create_directory(docs / ("Velloran-" + std::to_string(n)));
  EXPECT_EQ(default_new_vault_path(docs.path()).value(), (docs / "Velloran").string());

  EXPECT_EQ(default_new_vault_path(std::nullopt).error(),
            (IpcError{"NoPlatformDataDir", "could not resolve Documents dir", false}));
}

TEST(AutoOpenPending, MirrorsTheStartUpConditions) {
  base::testing::TempDir home;
  platform::testing::ScopedEnv env;
  // Set before the first call, so that the machine's own recent list cannot decide the result.
  env.set("HOME", home.path().string()).set("XDG_DATA_HOME", (home / "data").string());
  EXPECT_FALSE(auto_open_pending()) << "no recent list";

  // Starts from an empty list each time, so the saved file names just this one vault as the last.
  auto remember = [](const fs::path& p) {
    core::RecentList list;
    core::note_vault_opened(list, p.string());
    // Inside a lambda, ASSERT leaves only the lambda; the test itself would carry on after a
    // failed save.
    ASSERT_TRUE(core::save_recent(list).has_value());
  };
  const fs::path vault = home / "vault";
  fs::create_directory(vault);
  remember(vault);
  EXPECT_FALSE(auto_open_pending()) << "no workspace.toml in the data folder";

  const auto data_dir = core::vault_data_dir(vault).value();
  // Creates the missing parents as well; the manifest written next needs its folder to exist.
  fs::create_directories(data_dir);
  std::ofstream(data_dir / "workspace.toml") << "not even valid";
  EXPECT_TRUE(auto_open_pending()) << "only the manifest's presence counts";

  // The recent list still holds the old path, where stat now fails. The manifest alone is
  // therefore not enough.
  fs::rename(vault, home / "moved");
  EXPECT_FALSE(auto_open_pending()) << "folder gone";
  // Now stat succeeds on that path again, and it is the folder check that has to refuse it.
  std::ofstream(vault) << "now a file";
  EXPECT_FALSE(auto_open_pending()) << "a file";
}

}  // namespace
}  // namespace velloran::app
