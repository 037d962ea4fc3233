/*
 * Runs applications on the headless backend and checks them from outside. Most tests build a
 * Running, whose loop has its own thread, then act as the program through r.app() and as the
 * window system or page through r.backend(). Callbacks can therefore run on a thread other than
 * the test's, and results come back through atomics, mutexes, futures or join(). Tests of failures
 * in building or setup use the Builder directly, and one test calls a backend that has no
 * application at all. The bridge test drives one table of calls through permission check, routing,
 * answer and log line.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "shell/headless.h"
#include "shell/plugin.h"
#include "shell/protocol.h"
#include "shell/testing/running_app.h"

namespace velloran::shell {
namespace {

using base::Json;
using namespace std::chrono_literals;

// With `create` false the window is only configured: the application starts without opening it.
WindowSettings window(std::string label, bool create = true) {
  WindowSettings w;
  w.label = std::move(label);
  w.url = "index.html";
  w.title = "Velloran";
  w.size = {1280, 800};
  w.create = create;
  return w;
}

BuiltInContext small_context() {
  BuiltInContext ctx;
  ctx.config.product_name = "Velloran";
  ctx.config.identifier = "app.velloran.test";
  ctx.config.windows = {window("main")};
  // Settings are found by plugin name, so this object is what EchoPlugin gets in initialize. A
  // plugin without an entry here gets a null Json.
  ctx.config.plugins["echo"] = Json{{"greeting", "hi"}};
  ctx.package.name = "Velloran";
  ctx.package.version = {0, 0, 45, "", ""};
  // Grants to the window "main": two echo commands and the app module's name and version.
  const CommandGrant main{GrantOrigin{}, {"main"}, {}, std::nullopt};
  // "plugin:echo|missing" and "plugin:nobody|here" are granted although nothing answers them. That
  // lets the bridge test get past the permission check and see "not found" instead of "not
  // allowed".
  for (const char* key : {"plugin:echo|say", "plugin:echo|missing", "plugin:app|name", "plugin:app|version",
                          "plugin:nobody|here"}) {
    ctx.permissions.allowed_commands[key] = {main};
  }
  return ctx;
}

// A plugin that answers "say" with its settings' greeting and the grants it was given.
class EchoPlugin final : public Plugin {
 public:
  // Owned by the test and must outlive the application, since on_exit writes through it when the
  // loop ends. Null means the code is not recorded.
  std::atomic<int>* exits = nullptr;
  Json settings;
  std::string_view name() const override { return "echo"; }
  // Settings arrive only here, so they are copied for use in later calls to handle.
  base::Result<void, std::string> initialize(AppHandle, const Json& s) override {
    settings = s;
    return {};
  }
  bool handle(std::string_view command, Invoke call) override {
    // False means the plugin does not know the command, and the bridge then answers "not found".
    // True means the plugin has taken over the call and owes the answer.
    if (command != "say") return false;
    // The number of grants shows that the plugin is given those that match the call: small_context
    // grants this command once, so the bridge test expects 1.
    call.resolve(Json{{"greeting", settings["greeting"]}, {"grants", call.grants().size()}});
    return true;
  }
  void on_exit(AppHandle, int code) override {
    if (exits) *exits = code;
  }
};

// An application on the headless backend whose loop runs on a thread of its own.
class Running : public testing::RunningApp {
 public:
  explicit Running(Builder builder, BuiltInContext ctx = small_context())
      : RunningApp(std::move(builder), std::move(ctx)) {}
};

// Managed state is looked up by type, so two Counters compete for one place while a std::string or
// a vector goes in beside them.
struct Counter {
  int n = 0;
};

TEST(ManagedState, KeepsTheFirstValueAndNamesWhatIsMissing) {
  Builder b;
  b.manage(Counter{1});
  // The builder drops the second value silently; on a running application, manage reports the same
  // refusal by returning false.
  b.manage(Counter{2});  // kept: the first one stays
  Running r(std::move(b));
  EXPECT_EQ(r.app().try_state<Counter>()->n, 1);
  EXPECT_FALSE(r.app().manage(Counter{3}));
  EXPECT_TRUE(r.app().manage(std::string("engine")));
  EXPECT_EQ(*r.app().try_state<std::string>(), "engine");

  EXPECT_EQ(r.app().try_state<double>(), nullptr);
  // The two names serve only the error text, which tells which parameter of which command asked
  // for the type. try_state answers the same absence with a null pointer.
  const auto missing = r.app().state<double>("engine", "search_notes");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "state not managed for field `engine` on command `search_notes`. You must call `.manage()` before using "
            "this command");
  // A value that cannot move is managed through a shared pointer.
  auto registry = std::make_shared<TypedEventRegistry>();
  // The key type is the shared_ptr itself, so a second pointer of that type is refused even though
  // it holds a different registry.
  EXPECT_TRUE(r.app().manage(registry));
  EXPECT_FALSE(r.app().manage(std::make_shared<TypedEventRegistry>()));
  EXPECT_EQ(r.app().try_state<std::shared_ptr<TypedEventRegistry>>()->get(), registry.get());
  // The value stays where it is for the application's life.
  Counter* first = r.app().try_state<Counter>();
  // Callers may keep the pointer from try_state, so storing another type later must not move the
  // values already held.
  r.app().manage(std::vector<int>{1, 2, 3});
  EXPECT_EQ(r.app().try_state<Counter>(), first);
}

TEST(Setup, RunsOnceOnTheMainThreadAfterTheWindowExists) {
  std::atomic<int> runs = 0;
  std::atomic<bool> on_main = false, had_window = false;
  std::thread::id hook_thread;
  Builder b;
  // The checks below read these variables straight after construction, so they rely on Running
  // returning only when the hook has finished. That holds above all for hook_thread, which is not
  // atomic.
  b.setup([&](AppHandle app) -> base::Result<void, std::string> {
    ++runs;
    on_main = app.on_main_thread();
    had_window = app.get_window("main").has_value();
    hook_thread = std::this_thread::get_id();
    return {};
  });
  Running r(std::move(b));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(had_window);
  // The hook ran on the loop's thread, which is not the test's; that is why on_main_thread() is
  // true inside it and false here.
  EXPECT_NE(hook_thread, std::this_thread::get_id());
  EXPECT_FALSE(r.app().on_main_thread());
}

TEST(Setup, AFailingHookStopsWithThePanicText) {
  std::vector<std::string> reports;
  // The panic hook is global to the process, so the previous one is kept and put back. The
  // replacement also refers to the local `reports` and must not stay installed after this test.
  auto previous = base::take_panic_hook();
  base::set_panic_hook([&](const base::PanicInfo& info) { reports.push_back(info.message); });
  Builder b;
  b.setup([](AppHandle) -> base::Result<void, std::string> { return base::fail(std::string("no model")); });
  // Building succeeds because the setup hook is not called until run().
  auto app = b.build(small_context(), std::make_shared<HeadlessBackend>());
  ASSERT_TRUE(app.has_value());
  // run() is called on the test's own thread, without Running, so that the panic can be caught
  // here.
  EXPECT_THROW(app->run(), base::Panic);
  base::set_panic_hook(previous);
  // Comparing the whole list also proves that the failure is reported exactly once.
  EXPECT_EQ(reports, std::vector<std::string>{"Failed to setup app: no model"});
}

TEST(Events, GoToEveryPageThenToListeners) {
  BuiltInContext ctx = small_context();
  ctx.config.windows.push_back(window("second"));
  ctx.config.windows.push_back(window("never", /*create=*/false));
  Running r(Builder{}, std::move(ctx));
  std::vector<std::string> order;
  std::mutex mu;
  // The sink sees an event once for each page it is delivered to, which is how page deliveries and
  // listener calls end up in one ordered list.
  r.backend().set_event_sink([&](const std::string& label, const PageEvent& e) {
    std::lock_guard lock(mu);
    order.push_back(label + " " + e.name);
  });
  // The id is kept because unlisten needs it later.
  const EventId every = r.app().listen("vault://changed", [&](const Event& e) {
    std::lock_guard lock(mu);
    order.push_back("listener " + e.name + " " + e.payload.dump());
  });
  r.app().once("vault://changed", [&](const Event&) {
    std::lock_guard lock(mu);
    order.push_back("once");
  });
  r.app().listen("other", [&](const Event&) { order.push_back("other"); });

  // The three emits add four, three and two entries. The first reaches two pages, the lasting
  // listener and the `once` listener; the second no longer finds `once`; the third comes after
  // unlisten and reaches only the pages. The "other" listener never fires.
  ASSERT_TRUE(r.app().emit("vault://changed", Json{{"inserted", Json::array()}}).has_value());
  ASSERT_TRUE(r.app().emit("vault://changed", nullptr).has_value());
  r.app().unlisten(every);
  ASSERT_TRUE(r.app().emit("vault://changed", 1).has_value());

  EXPECT_EQ(order, (std::vector<std::string>{
                       "main vault://changed", "second vault://changed",
                       "listener vault://changed {\"inserted\":[]}", "once",
                       "main vault://changed", "second vault://changed", "listener vault://changed null",
                       "main vault://changed", "second vault://changed"}));
  // Page delivery does not depend on listeners, so all three events are recorded for "main".
  EXPECT_EQ(r.backend().page_events("main").size(), 3u);
  EXPECT_FALSE(r.backend().window("never").has_value());
}

TEST(Windows, EveryPageRunsThePluginsScriptsInRegistrationOrder) {
  class Scripted final : public Plugin {
   public:
    Scripted(std::string name, std::string script) : name_(std::move(name)), script_(std::move(script)) {}
    std::string_view name() const override { return name_; }
    std::string page_script() const override { return script_; }
    bool handle(std::string_view, Invoke) override { return false; }

   private:
    std::string name_, script_;
  };
  BuiltInContext ctx = small_context();
  ctx.config.windows.push_back(window("second"));
  Builder b;
  // "b" is registered before "a", so sorting by name would fail the check. The plugin with an
  // empty script must leave no entry, not an empty one.
  b.plugin(std::make_unique<Scripted>("b", "window.b = 1;"))
      .plugin(std::make_unique<Scripted>("none", ""))
      .plugin(std::make_unique<Scripted>("a", "window.a = 1;"));
  Running r(std::move(b), std::move(ctx));
  for (const char* label : {"main", "second"}) {
    ASSERT_TRUE(r.backend().window(label).has_value()) << label;
    EXPECT_EQ(r.backend().window(label)->scripts, (std::vector<std::string>{"window.b = 1;", "window.a = 1;"})) << label;
  }
}

TEST(MainThread, TasksRunOnTheLoopAndNotAfterIt) {
  Running r(Builder{});
  std::promise<bool> on_main;
  // The return value only says that the task was accepted. The get() below waits until it has run,
  // which also keeps the captured locals alive long enough.
  ASSERT_TRUE(r.app().run_on_main_thread([&] { on_main.set_value(r.app().on_main_thread()); }));
  EXPECT_TRUE(on_main.get_future().get());
  // A task that panics is reported and the loop goes on.
  auto previous = base::take_panic_hook();
  // An empty hook keeps the expected panic out of the test's output.
  base::set_panic_hook([](const base::PanicInfo&) {});
  ASSERT_TRUE(r.app().run_on_main_thread([] { base::panic("task failed"); }));
  std::promise<void> after;
  // Queued behind the panicking task, so its completion shows that the loop survived.
  ASSERT_TRUE(r.app().run_on_main_thread([&] { after.set_value(); }));
  // The limit turns a dead loop into a failed check instead of a test that hangs.
  EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  base::set_panic_hook(previous);

  r.app().exit(3);
  EXPECT_EQ(r.join(), 3);
  // join() has returned, so the loop is gone: the task is refused with false and not queued for
  // nobody.
  EXPECT_FALSE(r.app().run_on_main_thread([] {}));
}

TEST(Loop, EndsWithZeroWhenTheLastWindowCloses) {
  // Starts at -1 so that the final 0 proves on_exit was called with that code.
  std::atomic<int> exit_seen = -1;
  auto echo = std::make_unique<EchoPlugin>();
  // Set before the move, because the builder owns the plugin afterwards.
  echo->exits = &exit_seen;
  Builder b;
  b.plugin(std::move(echo));
  BuiltInContext ctx = small_context();
  ctx.config.windows.push_back(window("second"));
  Running r(std::move(b), std::move(ctx));
  // One window is still open, so the loop must go on; only closing "main" ends it. The lookup in
  // between checks this.
  r.backend().close_window("second");
  ASSERT_TRUE(r.app().get_window("main").has_value());
  r.backend().close_window("main");
  EXPECT_EQ(r.join(), 0);
  EXPECT_EQ(exit_seen, 0);
  EXPECT_TRUE(r.app().window_labels().empty());
}

TEST(Windows, RequestsFromAnotherThreadReachTheWindowInOrder) {
  Running r(Builder{});
  // Minimised first, so that unminimize has a state to change.
  r.backend().minimize_window("main");
  auto main = r.app().get_window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->show().has_value());
  EXPECT_TRUE(main->unminimize().has_value());
  EXPECT_TRUE(main->set_focus().has_value());
  const auto w = r.backend().window("main");
  ASSERT_TRUE(w.has_value());
  // The order is that of the calls, although they were made on the test's thread and the window
  // belongs to the loop's.
  EXPECT_EQ(w->requests, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
  // The configured "index.html" is relative and has been resolved to an address under the
  // application's own scheme.
  EXPECT_EQ(w->page_url, "velloran://localhost/index.html");
  EXPECT_FALSE(r.app().get_window("other").has_value());

  EXPECT_TRUE(main->close().has_value());
  // The handle outlives its window: after close() it is still usable but each request, such as
  // this one, must report failure.
  EXPECT_FALSE(main->show().has_value()) << "a closed window answers an error";
}

TEST(Builder, RefusesTwoPluginsOfOneNameAndHandsSettingsToEach) {
  Builder twice;
  twice.plugin(std::make_unique<EchoPlugin>()).plugin(std::make_unique<EchoPlugin>());
  // plugin() accepts the duplicate without complaint; the clash of names is reported by build().
  const auto failed = twice.build(small_context(), std::make_shared<HeadlessBackend>());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "two plugins are named `echo`");

  class Failing final : public Plugin {
   public:
    std::string_view name() const override { return "updater"; }
    base::Result<void, std::string> initialize(AppHandle, const Json& settings) override {
      // small_context has no settings for "updater", so this branch is taken and the message comes
      // back from build() with the plugin's name in front.
      if (settings.is_null()) return base::fail(std::string("no endpoints"));
      return {};
    }
    bool handle(std::string_view, Invoke) override { return false; }
  };
  Builder b;
  b.plugin(std::make_unique<Failing>());
  const auto no_settings = b.build(small_context(), std::make_shared<HeadlessBackend>());
  ASSERT_FALSE(no_settings.has_value());
  EXPECT_EQ(no_settings.error(), "plugin `updater` failed to initialize: no endpoints");
}

// Records every call that reaches the application's invoke handler.
struct Recorder {
  // Guards `calls`, which the handler fills while the application runs and the test reads at the
  // end.
  std::mutex mu;
  std::vector<std::string> calls;
  // The handler captures `this`, so the Recorder must outlive the application that uses it.
  InvokeHandler handler() {
    return [this](Invoke call) {
      {
        std::lock_guard lock(mu);
        // Recorded before the command is examined, so that names the handler does not know, such
        // as "Ping", are listed too.
        calls.push_back(call.command());
      }
      // The comma expression answers first and then returns true, meaning the call was taken over.
      // Falling through to false leaves the "not found" answer to the bridge.
      if (call.command() == "ping") return call.resolve("pong"), true;
      if (call.command() == "later") {
        // The thread holds its own copy of the call, which keeps it open after the handler has
        // returned. The first resolve settles it, so the caller gets 1 and not 2.
        std::thread([call] {
          std::this_thread::sleep_for(5ms);
          call.resolve(1);
          call.resolve(2);  // ignored: answered once
        }).detach();
        return true;
      }
      // No copy of the call remains after this return, and the bridge answers in its place with
      // "ended without an answer" instead of leaving the caller waiting.
      if (call.command() == "dropped") return true;  // taken over, never answered
      if (call.command() == "vault_status") {
        // An error object reaches the page unchanged, and its "kind" becomes the outcome in the
        // bridge's log line.
        return call.reject(Json{{"kind", "NoVault"}, {"message", "no vault is currently open"}, {"retriable", false}}),
               true;
      }
      if (call.command() == "note_read") {
        // The error already carries the full text for the page, whether the key is missing or the
        // body is bytes, so it is passed on as is. On success `id` is dereferenced twice, once for
        // the result and once for the value inside.
        auto id = call.required_arg("id");
        if (!id) return call.reject(id.error()), true;
        return call.resolve(**id), true;
      }
      return false;
    };
  }
};

TEST(Bridge, RoutesAnswersAndRefusesCalls) {
  Recorder rec;
  Builder b;
  b.plugin(std::make_unique<EchoPlugin>()).invoke_handler(rec.handler());
  Running r(std::move(b));
  // Carries the labels of "main" but another page address, so only the address can cause a
  // refusal. other_window is the reverse: the application's own page in a window that has no
  // grant.
  const CallerContext foreign{"main", "main", "https://evil.example/index.html"};
  const CallerContext other_window{"settings", "settings", app_page_url("index.html")};

  struct Case {
    std::string name;
    std::string command;
    InvokeBody body;
    CallerContext from;
    bool ok;
    Json answer;
    std::string outcome;  // of the bridge's log line
  };
  // The expected answers fix the order of the checks. Permission comes before lookup:
  // "plugin:echo|shout" is refused for want of a grant, while the granted "plugin:echo|missing"
  // gets as far as "not found". Application commands need no grant, but they must come from the
  // application's own page. Names are compared with case, so "Ping" is not "ping".
  const std::vector<Case> cases = {
      {"application command", "ping", Json::object(), HeadlessBackend::main_page(), true, "pong", "ok"},
      {"answered later, once", "later", Json::object(), HeadlessBackend::main_page(), true, 1, "ok"},
      {"unknown application command", "Ping", Json::object(), HeadlessBackend::main_page(), false,
       "Command Ping not found", "NotFound"},
      {"argument decoded", "note_read", Json{{"id", "01ABC"}}, HeadlessBackend::main_page(), true, "01ABC", "ok"},
      {"missing key", "note_read", Json::object(), HeadlessBackend::main_page(), false,
       "invalid args `id` for command `note_read`: command note_read missing required key id", "InvalidArgs"},
      {"bytes payload", "note_read", Bytes{1, 2, 3}, HeadlessBackend::main_page(), false,
       "invalid args `id` for command `note_read`: command note_read expected a value for key id but the IPC call "
       "used a bytes payload",
       "InvalidArgs"},
      {"the program's error object", "vault_status", Json::object(), HeadlessBackend::main_page(), false,
       Json{{"kind", "NoVault"}, {"message", "no vault is currently open"}, {"retriable", false}}, "NoVault"},
      {"taken over and dropped", "dropped", Json::object(), HeadlessBackend::main_page(), false,
       "Command dropped ended without an answer", "Unanswered"},
      {"application command from a foreign page", "ping", Json::object(), foreign, false,
       "Command ping not allowed by the front end's permissions", "Refused"},
      {"granted plugin command", "plugin:echo|say", Json::object(), HeadlessBackend::main_page(), true,
       Json{{"greeting", "hi"}, {"grants", 1}}, "ok"},
      {"granted, but the plugin lacks it", "plugin:echo|missing", Json::object(), HeadlessBackend::main_page(), false,
       "Command plugin:echo|missing not found", "NotFound"},
      {"granted, but no such plugin", "plugin:nobody|here", Json::object(), HeadlessBackend::main_page(), false,
       "Command plugin:nobody|here not found", "NotFound"},
      {"plugin command not granted", "plugin:echo|shout", Json::object(), HeadlessBackend::main_page(), false,
       "Command plugin:echo|shout not allowed by the front end's permissions", "Refused"},
      {"plugin command from another window", "plugin:echo|say", Json::object(), other_window, false,
       "Command plugin:echo|say not allowed by the front end's permissions", "Refused"},
      {"plugin command from a foreign page", "plugin:echo|say", Json::object(), foreign, false,
       "Command plugin:echo|say not allowed by the front end's permissions", "Refused"},
      {"app module name", "plugin:app|name", Json::object(), HeadlessBackend::main_page(), true, "Velloran", "ok"},
      {"app module version", "plugin:app|version", Json::object(), HeadlessBackend::main_page(), true, "0.0.45", "ok"},
      {"channel data from a foreign page passes the check", std::string(kChannelFetchCommand), Json::object(),
       foreign, false, "Command plugin:channel|fetch not found", "NotFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so the count of one below covers this call alone.
    base::log::CaptureLog log;
    auto f = r.backend().invoke(InvokeRequest{c.command, c.body, c.from});
    // A call that is never answered fails here after ten seconds; f.get() would wait for ever.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    const InvokeResponse answer = f.get();
    EXPECT_EQ(answer.ok, c.ok);
    // Checked first because std::get would throw if the body held bytes.
    ASSERT_TRUE(std::holds_alternative<Json>(answer.body));
    EXPECT_EQ(std::get<Json>(answer.body), c.answer);
    // One DEBUG line per call, logged before the answer goes out.
    const auto lines = log.find("call", base::log::Level::Debug);
    // Stops the test if the line is missing, since the checks below index into the list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "velloran_shell::bridge");
    EXPECT_EQ(lines[0].field("command"), c.command);
    EXPECT_EQ(lines[0].field("window"), c.from.window_label);
    EXPECT_EQ(lines[0].field("outcome"), c.outcome);
    EXPECT_TRUE(lines[0].field("ms").has_value());
  }
  // Only the first eight of the eighteen cases may appear. The foreign "ping" is missing because
  // it was refused before the handler was called.
  std::lock_guard lock(rec.mu);
  // Refused calls never reach the handler; plugin calls never do.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"ping", "later", "Ping", "note_read", "note_read", "note_read",
                                                 "vault_status", "dropped"}));
}

TEST(Bridge, CallsAfterTheEndAreAnsweredWithAFailure) {
  auto backend = std::make_shared<HeadlessBackend>();
  // No application was ever built on this backend, yet the future must become ready with a
  // failure, so that a page calling at such a time is not left waiting.
  auto answer = backend->invoke(InvokeRequest{"ping", Json::object(), HeadlessBackend::main_page()});
  ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
  const auto r = answer.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::get<Json>(r.body), "the application is not running");
}

}  // namespace
}  // namespace velloran::shell
