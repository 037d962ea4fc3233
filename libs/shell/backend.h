// The windowing side of the shell, behind an interface: a backend owns the event loop, the
// windows and their pages, and carries calls from the pages to the shell and events back. The
// headless backend (shell/headless.h) keeps windows as records and pages as event sinks; a
// web-view backend shows real windows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/context.h"
#include "shell/invoke.h"

namespace velloran::shell {

enum class WindowRequest { Show, Hide, Unminimize, SetFocus, Close, ToggleMaximize, StartDragging };

// When the user closes a window, a backend with pages first asks the application's page with
// this event, dispatched as a cancelable "velloran:event" whose payload is {"window": label}. A
// page that cancels it keeps the window open and ends the program itself when its work is safe;
// a page that leaves it, cannot answer or does not answer in time is closed at once. A Close
// request from the program itself does not ask.
inline constexpr std::string_view kCloseRequestedEvent = "shell://close-requested";

// Where a window is and how it shows: its outer position and its inner size in logical pixels,
// and its flags. `minimized` and `focused` are read only.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool minimized = false;
  bool focused = false;
  bool operator==(const WindowGeometry&) const = default;
};

// What a page may read of its window besides the geometry: the title, the scale from logical to
// physical pixels, the frame's outer rectangle and the client area's position (logical pixels),
// what the user may do with it, and its theme ("light" or "dark"; the system's unless one was set).
struct WindowInfo {
  std::string title;
  double scale_factor = 1.0;
  int outer_x = 0;
  int outer_y = 0;
  int outer_width = 0;
  int outer_height = 0;
  int inner_x = 0;
  int inner_y = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool enabled = true;
  std::string theme = "light";
};

// A native dialog: a file chooser (open or save) or a message box.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
  bool operator==(const FileFilter&) const = default;
};

struct DialogRequest {
  enum class Kind { Open, Save, Message };
  enum class Level { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };

  Kind kind = Kind::Message;
  std::string parent;  // label of the window the dialog belongs to; empty for none
  std::string title;
  // Open and Save
  std::optional<std::string> default_path;  // a folder to start in, or a file to propose
  std::vector<FileFilter> filters;
  bool multiple = false;   // Open: several files or folders
  bool directory = false;  // Open: folders instead of files
  bool can_create_directories = true;
  // Message
  std::string message;
  Level level = Level::Info;
  Buttons buttons = Buttons::Ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

struct DialogAnswer {
  bool confirmed = false;          // a file chooser: something was chosen; a message: OK or Yes
  std::vector<std::string> paths;  // what a file chooser's user picked
};
using DialogDone = std::move_only_function<void(DialogAnswer)>;

// What the shell does for a backend. The loop-thread methods run only on the thread that runs
// the backend's loop.
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  // Loop thread: the loop has started; the shell creates its windows and runs the setup hook.
  virtual void loop_started() = 0;
  // Loop thread: runs the tasks queued for the main thread.
  virtual void drain_main_queue() = 0;
  // Loop thread: one call from a page; `reply` gets the answer exactly once, from any thread.
  virtual void handle_invoke(InvokeRequest request, ReplyFn reply) = 0;
  // Loop thread: whether a call of `command` from `caller` gets past the permission check, asked
  // before its body is read, so that a refused caller costs nothing more. A refused call still
  // goes to handle_invoke (without its body), which answers it with the refusal.
  virtual bool admits(std::string_view /*command*/, const CallerContext& /*caller*/) const { return true; }
  // Loop thread: a window is about to close (the user closes it, or a request does); it still
  // exists.
  virtual void window_closing(const std::string& /*label*/) {}
  // Loop thread: the page of window `label` (at `page`) followed a link to `url`, which the
  // window does not load: the shell offers it to the opener, whose scope decides.
  virtual void open_elsewhere(const std::string& /*label*/, const std::string& /*page*/, const std::string& /*url*/) {}
  // The scripts every page runs before its own, in plugin registration order.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Loop thread: a window is gone (closed by the user or by a request).
  virtual void window_destroyed(const std::string& label) = 0;
  // Any thread: queues a task for the loop thread; false once the loop has ended.
  virtual bool post(std::move_only_function<void()> task) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects the backend to its shell before the loop runs (nullptr disconnects it). The
  // context outlives the connection.
  virtual void attach(BackendHost* host, const BuiltInContext* context) = 0;
  // Runs the event loop on the calling thread until quit(): calls loop_started() once, then
  // drain_main_queue() after every wake().
  virtual void run_loop() = 0;
  // Any thread: the main-thread queue has work.
  virtual void wake() = 0;
  // Any thread: ends the loop.
  virtual void quit() = 0;

  // Loop thread: creates a window with its page.
  virtual base::Result<void, std::string> create_window(const WindowSettings& settings) = 0;
  // Loop thread: a request to an existing window.
  virtual base::Result<void, std::string> window_request(const std::string& label, WindowRequest request) = 0;
  // Any thread: delivers an event to every page.
  virtual void emit_to_pages(const std::string& event, const base::Json& payload) = 0;
  // Any thread: delivers one message of channel `id` to the page of window `label` (see
  // Invoke::channel_arg); nothing when the window is gone.
  virtual void send_to_channel(const std::string& /*label*/, std::uint64_t /*id*/, const base::Json& /*message*/) {}

  // Loop thread: where a window is and how it shows.
  virtual base::Result<WindowGeometry, std::string> window_geometry(const std::string& label) {
    return base::fail("window `" + label + "` has no geometry on this backend");
  }
  // Loop thread: moves and sizes a window and sets its four flags (maximized, visible,
  // decorated, full screen); the read-only fields are ignored.
  virtual base::Result<void, std::string> set_window_geometry(const std::string& label, const WindowGeometry&) {
    return base::fail("window `" + label + "` has no geometry on this backend");
  }
  // Loop thread: the rest of what a page may read of its window.
  virtual base::Result<WindowInfo, std::string> window_info(const std::string& label) {
    return base::fail("window `" + label + "` tells nothing on this backend");
  }
  // Loop thread: the window's theme, or the system's again for nullopt.
  virtual base::Result<void, std::string> set_window_theme(const std::string& label, std::optional<Theme> /*theme*/) {
    return base::fail("window `" + label + "` has no theme on this backend");
  }
  // Loop thread: shows a dialog; `done` gets the answer exactly once, on the loop thread. A
  // backend without dialogs answers as if the user cancelled.
  virtual void show_dialog(DialogRequest, DialogDone done) { done(DialogAnswer{}); }
};

}  // namespace velloran::shell
