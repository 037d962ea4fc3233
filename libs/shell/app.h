// The shell's application: a builder that collects plugins, managed state, the setup hook and
// the invoke handler; the application it builds from the program's `BuiltInContext` and a
// backend; and `AppHandle`, the cheap, thread-safe handle through which the rest of the program
// reaches managed state, sends events, queues work for the main thread and asks windows to act.
//
//   Builder b;
//   b.manage(AppState{}).setup(setup_app).invoke_handler(invoke_handler);
//   auto app = b.build(std::move(context), backend);   // plugins initialised in order
//   return app->run();                                  // windows, setup hook, loop; exit code
//
// Threads: run() makes the calling thread the main thread: the backend's loop, window work, the
// setup hook, calls from pages and main-thread tasks run there. Everything on AppHandle may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/acl.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/invoke.h"

namespace velloran::shell {

class AppHandle;
class Plugin;

// The shell's own app module ("plugin:app|…") answers "name", "version", "identifier" and this
// command, which reports the shell's version.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

namespace detail {
struct AppInner;
std::shared_ptr<void> find_state(const AppInner& app, std::type_index type);
bool insert_state(AppInner& app, std::type_index type, std::shared_ptr<void> value);
}  // namespace detail

// Runs once on the main thread after the windows exist. An error stops the program with the
// panic "Failed to setup app: {error}".
using SetupHook = std::move_only_function<base::Result<void, std::string>(AppHandle)>;

struct Event {
  std::string name;
  base::Json payload;
};

// The table from typed-event type to event name that the program mounts as managed state when it
// registers typed events.
struct TypedEventRegistry {
  std::mutex mu;
  std::map<std::string, std::string> names;
};
using EventId = std::uint64_t;
using Listener = std::function<void(const Event&)>;

// A window of the application, by label. Requests run on the main thread (the calling thread
// waits for them unless it is the main thread); a window that is gone answers an error.
class Window {
 public:
  const std::string& label() const { return label_; }
  base::Result<void, std::string> show() const { return request(WindowRequest::Show); }
  base::Result<void, std::string> hide() const { return request(WindowRequest::Hide); }
  base::Result<void, std::string> unminimize() const { return request(WindowRequest::Unminimize); }
  base::Result<void, std::string> set_focus() const { return request(WindowRequest::SetFocus); }
  base::Result<void, std::string> close() const { return request(WindowRequest::Close); }
  base::Result<void, std::string> toggle_maximize() const { return request(WindowRequest::ToggleMaximize); }
  // Lets the user move the window with the pointer from where it is now.
  base::Result<void, std::string> start_dragging() const { return request(WindowRequest::StartDragging); }
  base::Result<WindowGeometry, std::string> geometry() const;
  base::Result<void, std::string> set_geometry(const WindowGeometry& geometry) const;
  base::Result<WindowInfo, std::string> info() const;
  base::Result<void, std::string> set_theme(std::optional<Theme> theme) const;

 private:
  friend class AppHandle;
  Window(std::shared_ptr<detail::AppInner> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  base::Result<void, std::string> request(WindowRequest r) const;

  std::shared_ptr<detail::AppInner> app_;
  std::string label_;
};

class AppHandle {
 public:
  // Managed state, one value per type. manage() keeps an existing value (and returns false).
  // State that cannot move, or that a worker shares, is managed as a std::shared_ptr<T>.
  template <class T>
  bool manage(T value) const {
    return detail::insert_state(*inner_, typeid(T), std::make_shared<T>(std::move(value)));
  }
  // The managed value of type T, or nullptr. The value lives as long as the application.
  template <class T>
  T* try_state() const {
    return static_cast<T*>(detail::find_state(*inner_, typeid(T)).get());
  }
  // The managed value of type T for a command's hidden argument `field`; fails with the shell's
  // "state not managed" text.
  template <class T>
  base::Result<T*, std::string> state(std::string_view field, std::string_view command) const {
    if (T* v = try_state<T>()) return v;
    return base::fail(state_not_managed_text(field, command));
  }

  // Sends an event to every page, then to the in-process listeners (on the calling thread).
  base::Result<void, std::string> emit(std::string_view event, const base::Json& payload) const;
  // Sends one message on a channel the page of window `window` handed to a command.
  void send_to_channel(const std::string& window, std::uint64_t channel, const base::Json& message) const;
  EventId listen(std::string event, Listener listener) const;
  // A listener removed before its first call.
  EventId once(std::string event, Listener listener) const;
  void unlisten(EventId id) const;

  // Queues a task for the main thread; false once the loop has ended.
  bool run_on_main_thread(std::move_only_function<void()> task) const;
  bool on_main_thread() const;
  static bool on_main_thread_of(const detail::AppInner& app);

  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Ends the event loop; run() returns `code`. The first request to end the loop holds.
  void exit(int code) const;
  // Ends the event loop; once the plugins' exit handlers ran, run() re-executes the program with
  // the command line it was started with.
  void restart() const;

  // Shows a native dialog on the main thread; `done` gets the answer there.
  void show_dialog(DialogRequest request, DialogDone done) const;

  const BuiltInContext& context() const;
  const Authority& authority() const;

 private:
  friend class App;
  friend class Builder;
  friend class Window;
  friend struct detail::AppInner;
  explicit AppHandle(std::shared_ptr<detail::AppInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<detail::AppInner> inner_;
};

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  // Releases plugins, managed state, listeners and handlers, and disconnects the backend.
  ~App();

  AppHandle handle() const { return AppHandle(inner_); }

  // Runs the event loop on the calling thread, which becomes the main thread: creates the
  // configured windows, runs the setup hook, then serves until exit() or until the last window
  // is gone. Returns the exit code (0 when the last window closed); after restart() it does not
  // return unless re-executing fails. Call once. A panic while the windows are created or the
  // setup hook runs propagates out of run().
  int run();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<detail::AppInner> inner_;
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  ~Builder();

  // Plugins are initialised in the order given. The shell's own modules come first.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(T value) {
    AppHandle(inner_).manage(std::move(value));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application: takes the context, connects the backend, initialises the plugins
  // with their settings from the configuration. Fails when a plugin fails or two share a name.
  base::Result<App, std::string> build(BuiltInContext context, std::shared_ptr<Backend> backend);

 private:
  std::shared_ptr<detail::AppInner> inner_;
};

}  // namespace velloran::shell
