#include "shell/plugins/single_instance.h"

#include <gtest/gtest.h>

#include <future>

#include "base/testing/temp_dir.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

BuiltInContext context() { return testing::main_window_context({"plugin:single-instance|show"}); }

struct Handed {
  std::vector<std::string> args;
  std::filesystem::path cwd;
  bool had_main_window = false;
};

// The running program gets each later start through its callback with the application handle;
// a later start of the program ends while it is built; once the first ends, the next start runs.
TEST(SingleInstancePlugin, ALaterStartHandsOverAndEnds) {
  base::testing::TempDir tmp;
  std::promise<Handed> handed;
  Builder first;
  first.plugin(make_single_instance_plugin(
      [&](AppHandle app, std::vector<std::string> args, std::filesystem::path cwd) {
        handed.set_value({std::move(args), std::move(cwd), app.get_window("main").has_value()});
      },
      {tmp.path(), [] { FAIL() << "the first start must not end"; }}));
  auto running = std::make_unique<testing::RunningApp>(std::move(first), context());
  EXPECT_TRUE(std::filesystem::is_socket(tmp.path() / "app.velloran.test.sock"));

  // A later start of the program: its plugin hands over and ends the process.
  bool ended = false;
  {
    Builder later;
    later.plugin(make_single_instance_plugin([](AppHandle, auto, auto) { FAIL() << "not the running one"; },
                                             {tmp.path(), [&] { ended = true; }}));
    auto app = later.build(context(), std::make_shared<HeadlessBackend>());
    ASSERT_TRUE(app) << app.error();
  }
  EXPECT_TRUE(ended);
  auto got = handed.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const Handed h = got.get();
  EXPECT_EQ(h.args, platform::current_args());
  EXPECT_EQ(h.cwd, std::filesystem::current_path());
  EXPECT_TRUE(h.had_main_window);

  // The plugin has no command, even when one is granted.
  const InvokeResponse none = running->call("plugin:single-instance|show");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(std::get<base::Json>(none.body), command_not_found_text("plugin:single-instance|show"));

  // Once the first ends, the socket is gone and the next start is a first one.
  running.reset();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app.velloran.test.sock"));
  Builder next;
  next.plugin(make_single_instance_plugin({}, {tmp.path(), [] { FAIL() << "nobody runs any more"; }}));
  testing::RunningApp again(std::move(next), context());
}

}  // namespace
}  // namespace velloran::shell
