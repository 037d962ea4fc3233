/*
 * Runs the dialog plugin inside a headless application and plays the user. A test plans an answer,
 * sends a command through the running app, and then looks at the response and at the DialogRequest
 * the backend was given. The tests cover the answers, the mapping of arguments to a request, and
 * arguments refused before a dialog is shown. GoogleTest builds the fixture anew for each test, so
 * the record of requests starts empty.
 */
#include "shell/plugins/dialog.h"

#include <gtest/gtest.h>

#include <mutex>

#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;

// "confirm" is granted although the plugin has no such command: the call has to get past the
// permission check for the last test to reach the plugin's own refusal.
BuiltInContext context() {
  return testing::main_window_context(
      {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|confirm"});
}

// The user behind the headless dialogs: answers with the next planned answer and remembers what
// was asked.
struct User {
  std::mutex mu;
  DialogAnswer next;
  std::vector<DialogRequest> asked;
};

class DialogPluginTest : public ::testing::Test {
 protected:
  DialogPluginTest() {
    auto backend = std::make_shared<HeadlessBackend>();
    backend->set_dialog_answerer([this](const DialogRequest& r) {
      std::lock_guard lock(user_.mu);
      user_.asked.push_back(r);
      return user_.next;
    });
    Builder b;
    b.plugin(make_dialog_plugin());
    app_ = std::make_unique<testing::RunningApp>(std::move(b), context(), backend);
  }

  // The answer is planned before the command is sent, because the dialog callback reads it while
  // the command runs. The lock is released first: the callback takes the same mutex, and holding
  // it across the call would block the dialog.
  InvokeResponse call(const std::string& command, Json args, DialogAnswer answer = {}) {
    {
      std::lock_guard lock(user_.mu);
      user_.next = std::move(answer);
    }
    return app_->call("plugin:dialog|" + command, std::move(args));
  }
  // Returns a copy made under the lock. At least one dialog must have been asked for, since back()
  // on an empty vector is undefined.
  DialogRequest last_asked() {
    std::lock_guard lock(user_.mu);
    return user_.asked.back();
  }
  std::size_t asked() {
    std::lock_guard lock(user_.mu);
    return user_.asked.size();
  }

  // Declared before app_ so that it is destroyed after it: the backend's callback uses user_ for
  // as long as the app may run.
  User user_;
  std::unique_ptr<testing::RunningApp> app_;
};

TEST_F(DialogPluginTest, FileChoosersAnswerWhatTheUserPicked) {
  struct Case {
    const char* what;
    const char* command;
    Json args;
    DialogAnswer answer;
    Json expected;
  };
  // With multiple set, one picked path still comes back as a list, while the plain open gives a
  // bare string. Options that are null count as absent, and a message answers with true or false,
  // not with null.
  const std::vector<Case> cases = {
      {"open, one file", "open", Json::object(), {true, {"/home/u/a b.md"}}, "/home/u/a b.md"},
      {"open, cancelled", "open", {{"options", {{"multiple", true}}}}, {false, {}}, nullptr},
      {"open, several", "open", {{"options", {{"multiple", true}}}}, {true, {"/x", "/y"}}, Json::array({"/x", "/y"})},
      {"open, several but one picked", "open", {{"options", {{"multiple", true}}}}, {true, {"/x"}}, Json::array({"/x"})},
      {"save", "save", {{"options", {{"defaultPath", "/home/u/new.md"}}}}, {true, {"/home/u/new.md"}},
       "/home/u/new.md"},
      {"save, cancelled", "save", {{"options", nullptr}}, {false, {}}, nullptr},
      {"message", "message", {{"message", "Saved"}}, {true, {}}, true},
      {"confirm, declined", "message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}, {false, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const InvokeResponse r = call(c.command, c.args, c.answer);
    ASSERT_TRUE(r.ok) << std::get<Json>(r.body).dump();
    EXPECT_EQ(std::get<Json>(r.body), c.expected);
    EXPECT_EQ(last_asked().parent, "main") << "the dialog belongs to the calling window";
  }
}

TEST_F(DialogPluginTest, TheArgumentsBecomeTheDialog) {
  // canCreateDirectories is sent as false because it defaults to true, so the check below shows it
  // was read; multiple is left out to show its default. The extra braces around the filter make a
  // list of one object.
  ASSERT_TRUE(call("open", {{"options",
                             {{"title", "Pick a vault"},
                              {"defaultPath", "/home/u"},
                              {"directory", true},
                              {"canCreateDirectories", false},
                              {"filters", {{{"name", "Notes"}, {"extensions", {"md", "markdown"}}}}}}}})
                  .ok);
  DialogRequest r = last_asked();
  EXPECT_EQ(r.kind, DialogRequest::Kind::Open);
  EXPECT_EQ(r.title, "Pick a vault");
  EXPECT_EQ(r.default_path, "/home/u");
  EXPECT_TRUE(r.directory);
  EXPECT_FALSE(r.multiple);
  EXPECT_FALSE(r.can_create_directories);
  EXPECT_EQ(r.filters, (std::vector<FileFilter>{{"Notes", {"md", "markdown"}}}));

  ASSERT_TRUE(call("message", {{"message", "Gone"},
                               {"title", "Trash"},
                               {"kind", "warning"},
                               {"buttons", "YesNo"},
                               {"okButtonLabel", "Delete"},
                               {"cancelButtonLabel", "Keep"}})
                  .ok);
  r = last_asked();
  EXPECT_EQ(r.kind, DialogRequest::Kind::Message);
  EXPECT_EQ(r.message, "Gone");
  EXPECT_EQ(r.title, "Trash");
  EXPECT_EQ(r.level, DialogRequest::Level::Warning);
  EXPECT_EQ(r.buttons, DialogRequest::Buttons::YesNo);
  EXPECT_EQ(r.ok_label, "Delete");
  EXPECT_EQ(r.cancel_label, "Keep");
}

TEST_F(DialogPluginTest, BadArgumentsAreRefusedBeforeAnyDialogOpens) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Each text names the key at fault and the full plugin command. A wrong-typed message gets
  // "expected a string" and not the missing-key text, and a malformed filter is reported under the
  // outer key, "filters".
  const std::vector<Case> cases = {
      {"message", Json::object(),
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required "
       "key message"},
      {"message", {{"message", 3}}, "invalid args `message` for command `plugin:dialog|message`: expected a string"},
      {"message", {{"message", "x"}, {"kind", "loud"}},
       "invalid args `kind` for command `plugin:dialog|message`: expected \"info\", \"warning\" or \"error\""},
      {"message", {{"message", "x"}, {"buttons", "Maybe"}},
       "invalid args `buttons` for command `plugin:dialog|message`: expected \"Ok\", \"OkCancel\" or \"YesNo\""},
      {"open", {{"options", "all"}}, "invalid args `options` for command `plugin:dialog|open`: expected an object"},
      {"open", {{"options", {{"multiple", "yes"}}}},
       "invalid args `multiple` for command `plugin:dialog|open`: expected a boolean"},
      {"save", {{"options", {{"filters", {{{"name", "x"}}}}}}},
       "invalid args `filters` for command `plugin:dialog|save`: a filter is {name: string, extensions: string[]}"},
      {"save", {{"options", {{"filters", {{{"name", "x"}, {"extensions", {1}}}}}}}},
       "invalid args `filters` for command `plugin:dialog|save`: a filter's extensions are strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const InvokeResponse r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(std::get<Json>(r.body), c.error);
  }
  // The calls above were refused while their arguments were read, so the backend saw no request.
  EXPECT_EQ(asked(), 0u);
  // A granted name the plugin does not have.
  const InvokeResponse r = call("confirm", {{"message", "x"}});
  // The plugin's handle() returned false, and the shell wrote this text.
  EXPECT_EQ(std::get<Json>(r.body), command_not_found_text("plugin:dialog|confirm"));
}

}  // namespace
}  // namespace velloran::shell
