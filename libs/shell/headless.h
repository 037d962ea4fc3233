// The headless backend: the shell without a display. Windows are records of their settings,
// their state flags and the requests they received; pages are event sinks. The page side is
// driven by the caller, from any thread: invoke() delivers a call as if a page sent it, through
// the real bridge (permission check, plugins, invoke handler), and hands back the answer.
//
// Used by the unit tests and by the desktop driver, which runs the program's back end with no
// window at all.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace velloran::shell {

struct PageEvent {
  std::string name;
  base::Json payload;
};

class HeadlessBackend final : public Backend {
 public:
  struct WindowRecord {
    WindowSettings settings;
    std::string page_url;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool decorated = true;
    bool fullscreen = false;
    std::optional<Theme> theme;         // as a page set it; nullopt: the system's (light here)
    std::vector<std::string> scripts;   // the plugins' page scripts, in order
    std::vector<std::string> requests;  // "show", "hide", "unminimize", "set_focus", "close",
                                        // "toggle_maximize", "start_dragging"
    std::vector<PageEvent> events;      // delivered to its page, in order
    std::vector<std::pair<std::uint64_t, base::Json>> channel_messages;  // channel id and message, in order
  };

  using EventSink = std::function<void(const std::string& window, const PageEvent& event)>;
  // Plays the user of a dialog (on the loop thread); without one every dialog is cancelled.
  using DialogAnswerer = std::function<DialogAnswer(const DialogRequest& request)>;

  // The caller context of the page of window "main" at the application's start page.
  static CallerContext main_page();

  // Page side (any thread). The answer arrives on whichever thread answers the call; a call made
  // while no application runs is answered at once with a failure.
  void invoke(InvokeRequest request, ReplyFn on_reply);
  std::future<InvokeResponse> invoke(InvokeRequest request);
  // The user closes a window (the application ends when it was the last one).
  void close_window(const std::string& label);
  // The window manager minimises or unfocuses a window.
  void minimize_window(const std::string& label);

  // Every event delivered to a page also goes to the sink (any thread).
  void set_event_sink(EventSink sink);
  void set_dialog_answerer(DialogAnswerer answerer);
  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<PageEvent> page_events(const std::string& label) const;
  std::vector<std::pair<std::uint64_t, base::Json>> channel_messages(const std::string& label) const;

  // Backend
  void attach(BackendHost* host, const BuiltInContext* context) override;
  void run_loop() override;
  void wake() override;
  void quit() override;
  base::Result<void, std::string> create_window(const WindowSettings& settings) override;
  base::Result<void, std::string> window_request(const std::string& label, WindowRequest request) override;
  void emit_to_pages(const std::string& event, const base::Json& payload) override;
  void send_to_channel(const std::string& label, std::uint64_t id, const base::Json& message) override;
  base::Result<WindowGeometry, std::string> window_geometry(const std::string& label) override;
  base::Result<void, std::string> set_window_geometry(const std::string& label, const WindowGeometry& g) override;
  base::Result<WindowInfo, std::string> window_info(const std::string& label) override;
  base::Result<void, std::string> set_window_theme(const std::string& label, std::optional<Theme> theme) override;
  void show_dialog(DialogRequest request, DialogDone done) override;

 private:
  bool post(std::move_only_function<void()> task);

  // Lock order: host_mu_, then loop_mu_ (posting wakes the loop); mu_ is taken alone.
  std::mutex host_mu_;
  BackendHost* host_ = nullptr;

  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  bool woken_ = false;
  bool quit_ = false;

  mutable std::mutex mu_;
  std::map<std::string, WindowRecord> windows_;
  EventSink sink_;
  DialogAnswerer answerer_;
};

}  // namespace velloran::shell
