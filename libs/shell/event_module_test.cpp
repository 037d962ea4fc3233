/*
 * Tests the event name rule by itself, then the whole path of an emit call through a built
 * application on the headless backend. The application loop runs in its own thread while the test
 * plays the page, sending calls and waiting for the answers. Accepted events must reach both a
 * listener and the page, and refused ones neither be sent nor go unanswered.
 */
#include "shell/event_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/headless.h"
#include "shell/protocol.h"

namespace velloran::shell {
namespace {

using base::Json;
using namespace std::chrono_literals;

TEST(EventNames, LettersDigitsAndFourMarks) {
  for (const char* ok : {"vault://changed", "embed://progress", "a", "A-b_c:d/9"}) EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "ä", "a\n", "a?"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

// A page's event reaches the back end's listeners and every page; a bad name is refused.
TEST(EventModule, PageEmitReachesListenersAndPages) {
  BuiltInContext ctx;
  WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  ctx.config.windows = {main};
  // The command is granted to window "main"; without a grant the permission check would stop the
  // call before the module sees it.
  ctx.permissions.allowed_commands["plugin:event|emit"] = {CommandGrant{GrantOrigin{}, {"main"}, {}, std::nullopt}};
  auto backend = std::make_shared<HeadlessBackend>();
  Builder builder;
  builder.plugin(make_event_module());
  auto built = builder.build(std::move(ctx), backend);
  ASSERT_TRUE(built) << built.error();
  App app = std::move(*built);
  std::promise<Json> heard;
  // once() matters here: a promise can be set a single time, and a second set_value() would throw.
  app.handle().once("note://picked", [&](const Event& e) { heard.set_value(e.payload); });
  // run() blocks until the application exits, so it needs a thread of its own.
  std::thread loop([&] { app.run(); });

  // The wait has a time limit so that an unanswered call is reported as a failure.
  const auto call = [&](Json args, CallerContext from = HeadlessBackend::main_page()) {
    auto f = backend->invoke(InvokeRequest{"plugin:event|emit", std::move(args), std::move(from)});
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  };
  const InvokeResponse sent = call({{"event", "note://picked"}, {"payload", {{"id", "n1"}}}});
  EXPECT_TRUE(sent.ok);
  auto payload = heard.get_future();
  ASSERT_EQ(payload.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(payload.get(), (Json{{"id", "n1"}}));
  const auto events = backend->page_events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "note://picked");

  struct Refusal {
    Json args;
    CallerContext from;
  };
  // The first three fail on the arguments: a space in the name, a number as name, no name at all.
  // The last has a valid name but comes from a page at a foreign address.
  const Refusal refusals[] = {
      {{{"event", "bad name"}}, HeadlessBackend::main_page()},
      {{{"event", 7}}, HeadlessBackend::main_page()},
      {Json::object(), HeadlessBackend::main_page()},
      {{{"event", "x"}}, CallerContext{"main", "main", "https://example.com/"}},
  };
  for (const auto& r : refusals) {
    const InvokeResponse answer = call(r.args, r.from);
    EXPECT_FALSE(answer.ok) << r.args.dump();
    EXPECT_TRUE(std::get<Json>(answer.body).is_string()) << r.args.dump();
  }
  // Still the single event from the accepted call.
  EXPECT_EQ(backend->page_events("main").size(), 1u) << "a refused event was sent";

  // The exit has to come before the join, which otherwise would wait for a loop that keeps
  // running.
  app.handle().exit(0);
  loop.join();
}

}  // namespace
}  // namespace velloran::shell
