/*
 * Holds the shared state behind the shell's application and runs it from building through the
 * event loop to teardown. Builder fills an AppInner, build() connects it to the backend and
 * initialises the plugins, and App then owns it, while AppHandle and Window reach the same object
 * through shared pointers. The backend calls in through the BackendHost overrides: page calls are
 * judged by the Authority and go to a plugin or the program's handler. Work from other threads
 * passes through a queue that the main thread drains. Plugins, state and listeners may hold
 * handles back to the AppInner, so shutdown() must empty it explicitly.
 */
#include "shell/app.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.h"
#include "base/panic.h"
#include "platform/process.h"
#include "shell/plugin.h"
#include "shell/protocol.h"

namespace velloran::shell {

namespace {

constexpr std::string_view kBridgeTarget = "velloran_shell::bridge";

// How a call ended, for the bridge's log line: "ok", the kind of the program's error object, or
// a name for the shell's own failure texts.
std::string call_outcome(const std::string& command, const InvokeResponse& response) {
  if (response.ok) return "ok";
  const auto* json = std::get_if<base::Json>(&response.body);
  if (json == nullptr) return "Failed";
  if (json->is_object()) {
    if (const auto kind = json->find("kind"); kind != json->end() && kind->is_string()) return kind->get<std::string>();
    return "Failed";
  }
  if (!json->is_string()) return "Failed";
  const auto& text = json->get_ref<const std::string&>();
  // The refusal and not-found texts are rebuilt for this same command and compared whole.
  // Invalid-argument texts differ after their opening words, so those are matched by prefix.
  if (text == command_not_allowed_text(command)) return "Refused";
  if (text == command_not_found_text(command)) return "NotFound";
  if (text == unanswered_text(command)) return "Unanswered";
  if (text.starts_with("invalid args `")) return "InvalidArgs";
  return "Failed";
}

// The reply with one DEBUG line per call once it is answered: which command, from which
// window, how long the shell took from the call's arrival, and how it ended.
ReplyFn logged_reply(const InvokeRequest& request, ReplyFn reply) {
  // With debug logging off the reply goes back unwrapped, so a call pays for neither the copies
  // nor the clock reading.
  if (!base::log::enabled(base::log::Level::Debug, kBridgeTarget)) return reply;
  // Command, window and arrival time are copied out because handle_invoke later moves the request
  // away, and the reply may come after that.
  return [command = request.command, window = request.caller.window_label, received = request.received,
          reply = std::move(reply)](InvokeResponse response) {
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received);
    base::log::debug(kBridgeTarget, "call",
                     {{"command", command},
                      {"window", window},
                      {"ms", std::round(elapsed.count() * 100) / 100},
                      {"outcome", call_outcome(command, response)}});
    // Must stay after the log call, which still reads the response that is moved away here.
    reply(std::move(response));
  };
}

// The shell's app module: what the front end may ask about the application.
class AppModule final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  base::Result<void, std::string> initialize(AppHandle app, const base::Json&) override {
    // This handle shares ownership of the AppInner that owns this plugin. The cycle lasts until
    // shutdown() drops the plugins.
    app_ = std::move(app);
    return {};
  }
  // Returning true means the command was recognised and answered. On false, handle_invoke rejects
  // the call with the not-found text. initialize() must have run first, since app_ is dereferenced
  // without a check.
  bool handle(std::string_view command, Invoke call) override {
    const BuiltInContext& ctx = app_->context();
    if (command == "name") return call.resolve(ctx.package.name), true;
    if (command == "version") {
      const SemVer& v = ctx.package.version;
      // Joins the parts in semantic version form: 1.4.0 with pre-release "beta.2" and build "7"
      // gives "1.4.0-beta.2+7". An empty part is left out together with its separator.
      std::string text = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
      if (!v.pre.empty()) text += "-" + v.pre;
      if (!v.build.empty()) text += "+" + v.build;
      return call.resolve(text), true;
    }
    if (command == "identifier") return call.resolve(ctx.config.identifier), true;
    if (command == kShellVersionCommand) return call.resolve(VELLORAN_VERSION), true;
    return false;
  }

 private:
  std::optional<AppHandle> app_;
};

}  // namespace

namespace detail {

struct AppInner final : BackendHost {
  // Fixed once built.
  BuiltInContext context;
  Authority authority;
  std::shared_ptr<Backend> backend;
  std::vector<std::unique_ptr<Plugin>> plugins;
  // Plain pointers into `plugins`, filled by build(). They are valid only while that vector keeps
  // its elements, so shutdown() clears this map first.
  std::map<std::string, Plugin*, std::less<>> plugin_by_name;
  InvokeHandler invoke_handler;
  SetupHook setup;
  bool built = false;

  // Mutable because find_state locks it through a const AppInner.
  mutable std::mutex state_mu;
  // One value per type with the type erased. Each shared_ptr<void> is made from a shared_ptr<T>,
  // so it still destroys the value as a T.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::mutex listen_mu;
  struct Registered {
    std::string event;
    Listener listener;
    bool once = false;
  };
  // Ids only grow, so walking the map visits listeners in the order they were registered.
  std::map<EventId, Registered> listeners;
  EventId next_listener = 1;

  // Guards the queue and the four loop fields below it, so that posting, ending the loop and
  // asking which thread is the main one see a consistent picture.
  mutable std::mutex queue_mu;
  std::deque<std::move_only_function<void()>> queue;
  bool loop_ended = false;
  std::thread::id loop_thread;
  bool has_run = false;
  bool in_exit_handlers = false;  // the main thread stays the main thread for the exit handlers

  std::mutex windows_mu;
  // Labels of the windows that exist now. The transparent comparator lets get_window search with a
  // string_view.
  std::set<std::string, std::less<>> windows;

  std::mutex exit_mu;
  int exit_code = 0;
  bool exiting = false;
  bool restart = false;

  // Weak, because a shared_ptr to itself would keep the object alive for good. Builder's
  // constructor sets it, and handle() depends on that.
  std::weak_ptr<AppInner> self;

  AppHandle handle() { return AppHandle(self.lock()); }

  // BackendHost
  void loop_started() override {
    for (const auto& w : context.config.windows) {
      if (!w.create) continue;
      if (auto r = backend->create_window(w); !r) {
        base::panic(fmt::format("failed to create window `{}`: {}", w.label, r.error()));
      }
      {
        // The label is registered before the plugins hear of the window, so get_window already
        // finds it in their callbacks. The lock ends before those callbacks, because get_window
        // takes the same non-recursive mutex.
        std::lock_guard lock(windows_mu);
        windows.insert(w.label);
      }
      for (auto& p : plugins) base::run_reporting_panics([&] { p->on_window_created(handle(), w.label); });
    }
    if (setup) {
      // Moving the hook into a local makes it run at most once and frees its captures when this
      // block ends. The member is reset explicitly because a moved-from function object is in an
      // unspecified state.
      SetupHook hook = std::move(setup);
      setup = nullptr;
      if (auto r = hook(handle()); !r) base::panic(fmt::format("Failed to setup app: {}", r.error()));
    }
  }

  void drain_main_queue() override {
    std::deque<std::move_only_function<void()>> tasks;
    {
      std::lock_guard lock(queue_mu);
      // The batch is taken under the lock and run without it, so a task may post again without
      // deadlocking. If three tasks are queued and the second posts another, this pass still runs
      // three and the fourth waits for the next drain.
      tasks.swap(queue);
    }
    for (auto& task : tasks) base::run_reporting_panics(task);
  }

  static CallSite call_site(const CallerContext& caller) {
    return CallSite{caller.window_label, caller.webview_label, caller.url, is_app_page(caller.url)};
  }

  // Admits whatever is not refused, including a granted command whose plugin does not exist. That
  // case is answered as not found only in handle_invoke.
  bool admits(std::string_view command, const CallerContext& caller) const override {
    return authority.decide(command, call_site(caller)).kind != Decision::Kind::Refused;
  }

  void handle_invoke(InvokeRequest request, ReplyFn reply) override {
    // A default time point means no arrival time was given, as with the request open_elsewhere
    // builds. It has to be filled in before logged_reply copies it.
    if (request.received == std::chrono::steady_clock::time_point{}) request.received = std::chrono::steady_clock::now();
    Responder responder(request.command, logged_reply(request, std::move(reply)));
    // Kept separately because the request is moved into the Invoke before the not-found texts
    // below need the name.
    const std::string command = request.command;
    Decision d = authority.decide(command, call_site(request.caller));
    try {
      switch (d.kind) {
        case Decision::Kind::Refused:
          responder.reject(command_not_allowed_text(command));
          return;
        case Decision::Kind::Plugin: {
          // A granted command of a module the shell lacks is as unknown as one its plugin lacks.
          const auto it = plugin_by_name.find(d.plugin);
          if (it == plugin_by_name.end()) {
            responder.reject(command_not_found_text(command));
            return;
          }
          const std::string cmd(d.command);
          // The responder is passed as an lvalue, so this function keeps its own to reject with
          // when the plugin returns false.
          if (!it->second->handle(cmd, Invoke(std::move(request), responder, std::move(d.grants)))) {
            responder.reject(command_not_found_text(command));
          }
          return;
        }
        case Decision::Kind::Application:
          // A missing handler and a handler that declines the command give the page the same
          // answer.
          if (!invoke_handler || !invoke_handler(Invoke(std::move(request), responder))) {
            responder.reject(command_not_found_text(command));
          }
          return;
      }
    } catch (...) {
      // The call's boundary: the failure is reported, and the call is answered when its last
      // copy goes.
      base::report_uncaught();
    }
  }

  void open_elsewhere(const std::string& label, const std::string& page, const std::string& url) override {
    // The same call the opener's page script makes, so the permission set and the opener's
    // scope decide as they do for the page.
    handle_invoke(InvokeRequest{"plugin:opener|open_url", base::Json{{"url", url}}, CallerContext{label, label, page}},
                  [url](InvokeResponse r) {
                    if (r.ok) return;
                    const auto* why = std::get_if<base::Json>(&r.body);
                    base::log::warn(kBridgeTarget, "a followed link was not opened",
                                    {{"url", url}, {"error", why && why->is_string() ? why->get<std::string>() : ""}});
                  });
  }

  void window_closing(const std::string& label) override {
    for (auto& p : plugins) base::run_reporting_panics([&] { p->on_window_closing(handle(), label); });
  }

  std::vector<std::string> page_scripts() const override {
    std::vector<std::string> scripts;
    for (const auto& p : plugins) {
      if (std::string s = p->page_script(); !s.empty()) scripts.push_back(std::move(s));
    }
    return scripts;
  }

  void window_destroyed(const std::string& label) override {
    bool last = false;
    {
      std::lock_guard lock(windows_mu);
      // Checking the erase count means an unknown or repeated label cannot end the program. With
      // "main" and "about" open, destroying "about" leaves one label and nothing happens;
      // destroying "main" then empties the set and exits with 0.
      last = windows.erase(label) > 0 && windows.empty();
    }
    if (last) exit(0);
  }

  bool post(std::move_only_function<void()> task) override {
    {
      std::lock_guard lock(queue_mu);
      // Checked under the same lock as the push, so no task can enter the queue after run() has
      // cleared it. On false the task is destroyed without running.
      if (loop_ended) return false;
      queue.push_back(std::move(task));
    }
    if (backend) backend->wake();
    return true;
  }

  // The first request to end the loop decides how it ends: a later one (the last window closing
  // while the loop winds down, say) does not change the code or cancel a restart.
  void exit(int code, bool restart_after = false) {
    {
      std::lock_guard lock(exit_mu);
      if (exiting) return;
      exiting = true;
      exit_code = code;
      restart = restart_after;
    }
    if (backend) backend->quit();
  }

  // Breaks the reference cycles (plugins, state and listeners may hold handles).
  void shutdown() {
    // Comes first because the backend was given raw pointers to this object and its context in
    // build().
    if (backend) backend->attach(nullptr, nullptr);
    std::vector<std::unique_ptr<Plugin>> p;
    std::unordered_map<std::type_index, std::shared_ptr<void>> s;
    std::map<EventId, Registered> l;
    std::deque<std::move_only_function<void()>> q;
    {
      std::lock_guard lock(queue_mu);
      // From here on post() refuses work, so nothing refills the queue after the swap.
      loop_ended = true;
      q.swap(queue);
    }
    {
      std::lock_guard lock(listen_mu);
      l.swap(listeners);
    }
    {
      std::lock_guard lock(state_mu);
      s.swap(states);
    }
    plugin_by_name.clear();
    p.swap(plugins);
    invoke_handler = nullptr;
    setup = nullptr;
  }
};

std::shared_ptr<void> find_state(const AppInner& app, std::type_index type) {
  // The lock covers only the lookup. try_state hands out a raw pointer from the result, which
  // stays valid because entries are never replaced or removed before shutdown().
  std::lock_guard lock(app.state_mu);
  const auto it = app.states.find(type);
  return it == app.states.end() ? nullptr : it->second;
}

bool insert_state(AppInner& app, std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(app.state_mu);
  // emplace leaves an existing entry alone, so a second value of the same type is discarded and
  // false is returned.
  return app.states.emplace(type, std::move(value)).second;
}

}  // namespace detail

using detail::AppInner;

namespace {

// Runs `f(backend)` for an existing window on the main thread; the calling thread waits for it
// unless it is the main thread.
template <class T, class F>
base::Result<T, std::string> on_window(const std::shared_ptr<AppInner>& app, const std::string& label, F f) {
  const auto run = [app, label, f]() -> base::Result<T, std::string> {
    {
      // Checked when the job runs, not when it was requested, so a window destroyed while the job
      // was queued gives an error. The lock is released before `f`, because window_destroyed takes
      // it too.
      std::lock_guard lock(app->windows_mu);
      if (!app->windows.contains(label)) return base::fail(fmt::format("window `{}` does not exist", label));
    }
    if (!app->backend) return base::fail(std::string("the application has ended"));
    return f(*app->backend);
  };
  // The main thread has to run the job directly. If it queued the job and waited, it would block
  // the only thread that drains the queue.
  if (AppHandle::on_main_thread_of(*app)) return run();
  std::promise<base::Result<T, std::string>> done;
  auto answer = done.get_future();
  // The task owns the promise. When the loop ends and run() clears the queue, destroying the
  // promise makes get() throw future_error, so the waiting thread gets an error instead of
  // hanging.
  if (!app->post([run, done = std::move(done)]() mutable { done.set_value(run()); })) {
    return base::fail(std::string("the event loop has ended"));
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::fail(std::string("the event loop has ended"));
  }
}

}  // namespace

base::Result<void, std::string> Window::request(WindowRequest r) const {
  return on_window<void>(app_, label_, [label = label_, r](Backend& b) { return b.window_request(label, r); });
}

base::Result<WindowGeometry, std::string> Window::geometry() const {
  return on_window<WindowGeometry>(app_, label_, [label = label_](Backend& b) { return b.window_geometry(label); });
}

base::Result<WindowInfo, std::string> Window::info() const {
  return on_window<WindowInfo>(app_, label_, [label = label_](Backend& b) { return b.window_info(label); });
}

base::Result<void, std::string> Window::set_theme(std::optional<Theme> theme) const {
  return on_window<void>(app_, label_, [label = label_, theme](Backend& b) { return b.set_window_theme(label, theme); });
}

base::Result<void, std::string> Window::set_geometry(const WindowGeometry& geometry) const {
  return on_window<void>(app_, label_,
                         [label = label_, geometry](Backend& b) { return b.set_window_geometry(label, geometry); });
}

base::Result<void, std::string> AppHandle::emit(std::string_view event, const base::Json& payload) const {
  const std::string name(event);
  if (inner_->backend) inner_->backend->emit_to_pages(name, payload);
  std::vector<Listener> matching;
  {
    std::lock_guard lock(inner_->listen_mu);
    for (auto it = inner_->listeners.begin(); it != inner_->listeners.end();) {
      if (it->second.event != name) {
        ++it;
        continue;
      }
      // Listeners are copied and called after the lock is released, so they may call listen,
      // unlisten or emit themselves. One that is removed after this point still receives the
      // current event.
      matching.push_back(it->second.listener);
      // A once-listener is erased in the same locked pass that collects it, so two threads
      // emitting at the same time cannot both call it.
      it = it->second.once ? inner_->listeners.erase(it) : std::next(it);
    }
  }
  const Event e{name, payload};
  for (const auto& l : matching) base::run_reporting_panics([&] { l(e); });
  return {};
}

void AppHandle::send_to_channel(const std::string& window, std::uint64_t channel, const base::Json& message) const {
  if (inner_->backend) inner_->backend->send_to_channel(window, channel, message);
}

EventId AppHandle::listen(std::string event, Listener listener) const {
  std::lock_guard lock(inner_->listen_mu);
  // Ids start at 1, are shared with once() and are never reused, so a stale id cannot remove
  // someone else's listener.
  const EventId id = inner_->next_listener++;
  inner_->listeners.emplace(id, AppInner::Registered{std::move(event), std::move(listener), false});
  return id;
}

EventId AppHandle::once(std::string event, Listener listener) const {
  std::lock_guard lock(inner_->listen_mu);
  const EventId id = inner_->next_listener++;
  inner_->listeners.emplace(id, AppInner::Registered{std::move(event), std::move(listener), true});
  return id;
}

void AppHandle::unlisten(EventId id) const {
  std::lock_guard lock(inner_->listen_mu);
  // An unknown id, or that of a once-listener that has already fired, erases nothing.
  inner_->listeners.erase(id);
}

bool AppHandle::run_on_main_thread(std::move_only_function<void()> task) const {
  return inner_->post(std::move(task));
}

bool AppHandle::on_main_thread() const { return on_main_thread_of(*inner_); }

bool AppHandle::on_main_thread_of(const detail::AppInner& app) {
  std::lock_guard lock(app.queue_mu);
  // Before run() no thread counts as the main one, and after the loop ends none does except while
  // the exit handlers run. In that phase post() already refuses work, but on_window still runs
  // directly for a plugin's on_exit.
  return app.has_run && (!app.loop_ended || app.in_exit_handlers) && app.loop_thread == std::this_thread::get_id();
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(inner_->windows_mu);
  // The returned Window is only a label plus a reference to the application. The window may go at
  // any time, so each request checks again in on_window.
  if (!inner_->windows.contains(label)) return std::nullopt;
  return Window(inner_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  std::lock_guard lock(inner_->windows_mu);
  // The set is sorted, so labels come out in string order rather than in order of creation.
  return {inner_->windows.begin(), inner_->windows.end()};
}

void AppHandle::exit(int code) const { inner_->exit(code); }

// Plugins see exit code 0 during a restart. If an exit was already requested, this call has no
// effect.
void AppHandle::restart() const { inner_->exit(0, true); }

void AppHandle::show_dialog(DialogRequest request, DialogDone done) const {
  // The answer goes out exactly once: from the backend, or as a cancel when the loop has ended
  // before the dialog could open.
  auto pending = std::make_shared<DialogDone>(std::move(done));
  const bool posted = inner_->post([app = inner_, request = std::move(request), pending]() mutable {
    if (!*pending) return;
    DialogDone d = std::exchange(*pending, nullptr);
    // No backend means no dialog can open, so the default answer is delivered straight away.
    if (!app->backend) return d(DialogAnswer{});
    app->backend->show_dialog(std::move(request), std::move(d));
  });
  if (!posted && *pending) std::exchange(*pending, nullptr)(DialogAnswer{});
}

const BuiltInContext& AppHandle::context() const { return inner_->context; }
const Authority& AppHandle::authority() const { return inner_->authority; }

App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
  // A moved-from App has a null pointer here, so only the last one holding the application shuts
  // it down.
  if (inner_) inner_->shutdown();
}

int App::run() {
  {
    std::lock_guard lock(inner_->queue_mu);
    // Checked and set under one lock, so of two racing callers only one can start the loop.
    if (inner_->has_run) base::panic("the application's event loop runs only once");
    inner_->has_run = true;
    inner_->loop_thread = std::this_thread::get_id();
  }
  inner_->backend->run_loop();
  {
    std::lock_guard lock(inner_->queue_mu);
    // Setting the flag and clearing the queue under one lock leaves no gap for a late task.
    // Clearing also releases threads waiting in on_window.
    inner_->loop_ended = true;
    inner_->queue.clear();
  }
  int code = 0;
  bool restart = false;
  {
    std::lock_guard lock(inner_->exit_mu);
    code = inner_->exit_code;
    restart = inner_->restart;
  }
  {
    std::lock_guard lock(inner_->queue_mu);
    // Makes this thread count as the main thread again, so exit handlers can use windows without
    // waiting on a queue that nobody drains.
    inner_->in_exit_handlers = true;
  }
  for (auto& p : inner_->plugins) {
    base::run_reporting_panics([&] { p->on_exit(handle(), code); });
  }
  {
    std::lock_guard lock(inner_->queue_mu);
    inner_->in_exit_handlers = false;
  }
  if (restart) {
    // Returns only on failure, which is why the exit handlers run before it. The process then ends
    // with 1 instead of the stored code.
    const std::string error = platform::reexec_self();
    base::log::error("velloran_shell::app", "the program could not restart", {{"error", error}});
    return 1;
  }
  return code;
}

Builder::Builder() : inner_(std::make_shared<AppInner>()) {
  inner_->self = inner_;
  // The built-in module goes in first and is therefore initialised first. A caller's plugin also
  // named "app" makes build() fail.
  inner_->plugins.push_back(std::make_unique<AppModule>());
}

Builder::Builder(Builder&&) noexcept = default;

Builder::~Builder() {
  // A builder that was never built still owns what it was given.
  if (inner_ && !inner_->built) inner_->shutdown();
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  inner_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  inner_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  inner_->invoke_handler = std::move(handler);
  return *this;
}

base::Result<App, std::string> Builder::build(BuiltInContext context, std::shared_ptr<Backend> backend) {
  // Catches a retry after a plugin failed to initialise: `built` stays true then, and the plugins
  // are already gone.
  if (inner_->built) return base::fail(std::string("the application was already built"));
  if (!backend) return base::fail(std::string("no backend"));
  AppInner& app = *inner_;
  // Names are checked before the context is stored or the backend attached, so a clash leaves both
  // untouched.
  for (const auto& p : app.plugins) {
    if (!app.plugin_by_name.emplace(std::string(p->name()), p.get()).second) {
      return base::fail(fmt::format("two plugins are named `{}`", p->name()));
    }
  }
  app.context = std::move(context);
  // Reads app.context because the `context` parameter has just been moved from.
  app.authority = Authority(app.context.permissions, app.context.manifests);
  app.backend = std::move(backend);
  app.built = true;
  // Attached before the plugins are initialised, so they can already reach the backend through
  // their handle. The raw pointers stay valid when App is moved, since only the shared pointer
  // moves.
  app.backend->attach(&app, &app.context);
  if (app.context.assets) app.context.assets->setup();
  for (const auto& p : app.plugins) {
    const auto settings = app.context.config.plugins.find(std::string(p->name()));
    const base::Json none;
    // A plugin without an entry in the configuration receives a default-constructed Json instead
    // of being skipped.
    if (auto r = p->initialize(app.handle(), settings == app.context.config.plugins.end() ? none : settings->second);
        !r) {
      // The message is built before shutdown(), which destroys the plugin `p` refers to and
      // empties the vector being walked. The loop must not continue after that.
      std::string message = fmt::format("plugin `{}` failed to initialize: {}", p->name(), r.error());
      app.shutdown();
      return base::fail(std::move(message));
    }
  }
  // Leaves the builder without the application, so its destructor does not shut down what App now
  // owns.
  return App(std::exchange(inner_, nullptr));
}

}  // namespace velloran::shell
