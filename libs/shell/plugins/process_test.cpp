/*
 * Runs the process plugin in a test application and checks which exit code comes out of its event
 * loop. `ExitSeen` is a second plugin that writes down the code its exit handler gets, so the
 * tests compare both the result of `join` and what the other plugins were told.
 */
#include "shell/plugins/process.h"

#include <gtest/gtest.h>

#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;

// Only `exit` is granted; the refused restart below depends on that.
BuiltInContext context() { return testing::main_window_context({"plugin:process|exit"}); }

// Records the code that the exit handlers see.
class ExitSeen final : public Plugin {
 public:
  explicit ExitSeen(int* code) : code_(code) {}
  std::string_view name() const override { return "seen"; }
  bool handle(std::string_view, Invoke) override { return false; }
  void on_exit(AppHandle, int code) override { *code_ = code; }

 private:
  int* code_;
};

TEST(ProcessPlugin, ExitEndsTheLoopWithTheGivenCode) {
  // A missing code and an explicit null both mean 0.
  const std::vector<std::pair<Json, int>> cases = {{Json::object(), 0}, {{{"code", nullptr}}, 0}, {{{"code", 3}}, 3},
                                                   {{{"code", -1}}, -1}};
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.dump());
    // No case expects -100, so it shows that the handler did not run. Declared before `app`, the
    // variable outlives the plugin that writes to it.
    int seen = -100;
    Builder b;
    b.plugin(make_process_plugin());
    b.plugin(std::make_unique<ExitSeen>(&seen));
    testing::RunningApp app(std::move(b), context());
    const InvokeResponse r = app.call("plugin:process|exit", args);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(app.join(), expected);
    EXPECT_EQ(seen, expected) << "the exit handlers ran with the code";
  }
}

TEST(ProcessPlugin, ABadCodeIsRefusedAndTheProgramRuns) {
  Builder b;
  b.plugin(make_process_plugin());
  testing::RunningApp app(std::move(b), context());
  // A text, a fraction, an integer beyond 32 bits and a boolean are each refused.
  for (const Json& code : {Json("1"), Json(1.5), Json(std::int64_t{1} << 40), Json(true)}) {
    const InvokeResponse r = app.call("plugin:process|exit", {{"code", code}});
    EXPECT_FALSE(r.ok) << code.dump();
    EXPECT_EQ(std::get<Json>(r.body), "invalid args `code` for command `plugin:process|exit`: expected a 32-bit integer");
  }
  // A restart that the front end is not granted never reaches the plugin.
  const InvokeResponse refused = app.call("plugin:process|restart");
  EXPECT_EQ(std::get<Json>(refused.body), command_not_allowed_text("plugin:process|restart"));
  // The loop still answers after the refusals, and this valid code ends it.
  EXPECT_TRUE(app.call("plugin:process|exit", {{"code", 0}}).ok);
  EXPECT_EQ(app.join(), 0);
}

}  // namespace
}  // namespace velloran::shell
