// The windowing side of the shell, behind an interface: a backend owns the event loop, the
// windows and their pages, and carries calls from the pages to the shell and events back. The
// headless backend (shell/headless.h) keeps windows as records and pages as event sinks; a
// web-view backend shows real windows.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/context.h"
#include "shell/invoke.h"

namespace velloran::shell {

enum class WindowRequest { Show, Hide, Unminimize, SetFocus, Close };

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
};

}  // namespace velloran::shell
