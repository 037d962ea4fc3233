/*
 * Keeps windows as records in a map and passes work from any thread to the application loop. Page
 * calls and user actions are posted to the host, whose queue run_loop() drains after each wake.
 * Three mutexes separate the host pointer, the loop flags and the window records. Host callbacks
 * for calls and closing, event sinks and dialog answerers run on copied values with no lock held,
 * so they may call back into this class.
 */
#include "shell/headless.h"

#include <fmt/format.h>

#include "shell/protocol.h"

namespace velloran::shell {

CallerContext HeadlessBackend::main_page() { return {"main", "main", app_page_url("index.html")}; }

bool HeadlessBackend::post(std::move_only_function<void()> task) {
  std::lock_guard lock(host_mu_);
  // The lock is held across the host's post(), which may call wake() and take loop_mu_; this is
  // where the lock order comes from. False means the task was not queued.
  return host_ != nullptr && host_->post(std::move(task));
}

namespace {

// A reply not yet handed to the shell; answers with a failure when dropped unused (the loop
// ended before the call reached it).
struct PendingReply {
  ReplyFn fn;
  ~PendingReply() {
    if (fn) fn(InvokeResponse::failure("the application is not running"));
  }
};

}  // namespace

void HeadlessBackend::invoke(InvokeRequest request, ReplyFn on_reply) {
  // Ownership is shared between this function and the task. If the task is dropped unrun, the last
  // owner to go sends the failure, so the caller gets an answer either way. When nothing is
  // attached this happens as invoke() returns, after host_mu_ has been released.
  auto reply = std::make_shared<PendingReply>(std::move(on_reply));
  post([this, request = std::move(request), reply]() mutable {
    BackendHost* host = nullptr;
    {
      std::lock_guard lock(host_mu_);
      host = host_;
    }
    // exchange() empties the stored function as it hands it over, so the destructor does not
    // answer a second time. With no host the function stays in place and the destructor reports
    // the failure.
    if (host != nullptr) host->handle_invoke(std::move(request), std::exchange(reply->fn, nullptr));
  });
}

std::future<InvokeResponse> HeadlessBackend::invoke(InvokeRequest request) {
  // The promise is shared with the callback because it must live on after this function has
  // returned the future.
  auto promise = std::make_shared<std::promise<InvokeResponse>>();
  auto answer = promise->get_future();
  invoke(std::move(request), [promise](InvokeResponse r) { promise->set_value(std::move(r)); });
  return answer;
}

void HeadlessBackend::close_window(const std::string& label) {
  // Runs later on the loop, so the window still exists when this returns. An unknown label is
  // ignored, as there is nobody to report it to.
  post([this, label] { (void)window_request(label, WindowRequest::Close); });
}

void HeadlessBackend::minimize_window(const std::string& label) {
  post([this, label] {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(label); it != windows_.end()) {
      it->second.minimized = true;
      // A minimised window cannot keep the focus. Unminimising later does not give it back; that
      // takes a focus request.
      it->second.focused = false;
    }
  });
}

void HeadlessBackend::set_event_sink(EventSink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void HeadlessBackend::set_dialog_answerer(DialogAnswerer answerer) {
  std::lock_guard lock(mu_);
  answerer_ = std::move(answerer);
}

std::optional<HeadlessBackend::WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // Returns a copy, a snapshot that stays valid when the loop changes or erases the window.
  return it->second;
}

std::vector<PageEvent> HeadlessBackend::page_events(const std::string& label) const {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<PageEvent>{} : it->second.events;
}

void HeadlessBackend::attach(BackendHost* host, const BuiltInContext*) {
  std::lock_guard lock(host_mu_);
  host_ = host;
}

void HeadlessBackend::run_loop() {
  BackendHost* host = nullptr;
  {
    std::lock_guard lock(host_mu_);
    host = host_;
  }
  if (host == nullptr) return;
  // Called before loop_mu_ is taken, so the host may post work or quit from inside it.
  host->loop_started();
  std::unique_lock lock(loop_mu_);
  for (;;) {
    loop_cv_.wait(lock, [&] { return quit_ || woken_; });
    // Pending work goes before quitting: if both flags are set, the queue is drained once more and
    // the next round ends the loop.
    if (woken_) {
      // Cleared before draining, so a wake that arrives during the drain sets it again and causes
      // another round instead of being lost.
      woken_ = false;
      // Tasks may post, wake or quit, all of which need loop_mu_; holding it here would deadlock.
      lock.unlock();
      host->drain_main_queue();
      lock.lock();
      continue;
    }
    if (quit_) break;
  }
}

void HeadlessBackend::wake() {
  std::lock_guard lock(loop_mu_);
  woken_ = true;
  loop_cv_.notify_all();
}

void HeadlessBackend::quit() {
  std::lock_guard lock(loop_mu_);
  quit_ = true;
  loop_cv_.notify_all();
}

base::Result<void, std::string> HeadlessBackend::create_window(const WindowSettings& settings) {
  // The scripts are fetched in a scope of their own, since mu_ must not be taken while host_mu_ is
  // held.
  std::vector<std::string> scripts;
  {
    std::lock_guard lock(host_mu_);
    if (host_ != nullptr) scripts = host_->page_scripts();
  }
  std::lock_guard lock(mu_);
  // Labels are unique: a second window with the same label is refused and the first one left
  // untouched.
  if (windows_.contains(settings.label)) return base::fail(fmt::format("a window labelled `{}` exists", settings.label));
  WindowRecord w;
  w.scripts = std::move(scripts);
  w.settings = settings;
  w.page_url = app_page_url(settings.url);
  w.visible = settings.visible;
  w.minimized = false;
  // A window created hidden does not start with the focus, even if its settings ask for it.
  w.focused = settings.visible && settings.focus;
  if (settings.position) {
    w.x = static_cast<int>(settings.position->x);
    w.y = static_cast<int>(settings.position->y);
  }
  w.width = static_cast<int>(settings.size.width);
  w.height = static_cast<int>(settings.size.height);
  w.maximized = settings.maximized;
  w.decorated = settings.decorations;
  w.fullscreen = settings.fullscreen;
  windows_.emplace(settings.label, std::move(w));
  return {};
}

base::Result<void, std::string> HeadlessBackend::window_request(const std::string& label, WindowRequest request) {
  // Closing takes three steps: the host is told while the record still exists, the record is
  // erased, and the host is told again. The first check keeps an unknown label from reaching
  // window_closing().
  if (request == WindowRequest::Close) {
    {
      std::lock_guard lock(mu_);
      if (!windows_.contains(label)) return base::fail(fmt::format("window `{}` does not exist", label));
    }
    BackendHost* host = nullptr;
    {
      std::lock_guard lock(host_mu_);
      host = host_;
    }
    if (host != nullptr) host->window_closing(label);
  }
  {
    std::lock_guard lock(mu_);
    // Looked up afresh, because the window may have gone while mu_ was released for
    // window_closing().
    const auto it = windows_.find(label);
    if (it == windows_.end()) return base::fail(fmt::format("window `{}` does not exist", label));
    WindowRecord& w = it->second;
    switch (request) {
      case WindowRequest::Show:
        w.requests.push_back("show");
        w.visible = true;
        break;
      case WindowRequest::Hide:
        w.requests.push_back("hide");
        w.visible = false;
        w.focused = false;
        break;
      case WindowRequest::Unminimize:
        w.requests.push_back("unminimize");
        w.minimized = false;
        break;
      case WindowRequest::SetFocus:
        w.requests.push_back("set_focus");
        // The request is recorded even when it has no effect: a hidden or unfocusable window ends
        // up without focus.
        w.focused = w.visible && w.settings.focusable;
        break;
      case WindowRequest::Close:
        windows_.erase(it);
        break;
      case WindowRequest::ToggleMaximize:
        w.requests.push_back("toggle_maximize");
        w.maximized = !w.maximized;
        break;
      case WindowRequest::StartDragging:
        w.requests.push_back("start_dragging");
        break;
    }
    // Only a close continues, past the end of the scope, so that mu_ is free before the host hears
    // of it.
    if (request != WindowRequest::Close) return {};
  }
  BackendHost* host = nullptr;
  {
    std::lock_guard lock(host_mu_);
    host = host_;
  }
  // By now window() no longer finds the label, so the host can count the remaining windows or
  // reuse the label.
  if (host != nullptr) host->window_destroyed(label);
  return {};
}

void HeadlessBackend::emit_to_pages(const std::string& event, const base::Json& payload) {
  std::vector<std::string> labels;
  EventSink sink;
  {
    std::lock_guard lock(mu_);
    for (auto& [label, w] : windows_) {
      // Recorded whether or not a sink is set, so page_events() works without one.
      w.events.push_back({event, payload});
      labels.push_back(label);
    }
    sink = sink_;
  }
  if (!sink) return;
  // The sink is called after mu_ is released, on copied labels; a window closed in between can
  // still have its event reported.
  for (const auto& label : labels) sink(label, PageEvent{event, payload});
}

void HeadlessBackend::send_to_channel(const std::string& label, std::uint64_t id, const base::Json& message) {
  std::lock_guard lock(mu_);
  // A message for a window that no longer exists is dropped silently.
  if (const auto it = windows_.find(label); it != windows_.end()) it->second.channel_messages.emplace_back(id, message);
}

std::vector<std::pair<std::uint64_t, base::Json>> HeadlessBackend::channel_messages(const std::string& label) const {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<std::pair<std::uint64_t, base::Json>>{} : it->second.channel_messages;
}

}  // namespace velloran::shell

namespace velloran::shell {

base::Result<WindowGeometry, std::string> HeadlessBackend::window_geometry(const std::string& label) {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  const WindowRecord& w = it->second;
  // The values are matched by position, and many share a type, so a changed order would compile
  // and mix up the flags.
  return WindowGeometry{w.x,         w.y,          w.width,      w.height,    w.maximized,
                        w.visible,   w.decorated,  w.fullscreen, w.minimized, w.focused};
}

base::Result<WindowInfo, std::string> HeadlessBackend::window_info(const std::string& label) {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  const WindowRecord& w = it->second;
  WindowInfo info;
  info.title = w.settings.title;
  // These windows have no frame, so the inner and outer positions are the same.
  info.outer_x = info.inner_x = w.x;
  info.outer_y = info.inner_y = w.y;
  info.outer_width = w.width;
  info.outer_height = w.height;
  info.resizable = w.settings.resizable;
  info.maximizable = w.settings.maximizable;
  info.minimizable = w.settings.minimizable;
  info.closable = w.settings.closable;
  info.always_on_top = w.settings.always_on_top;
  info.theme = w.theme.value_or(Theme::Light) == Theme::Dark ? "dark" : "light";
  return info;
}

base::Result<void, std::string> HeadlessBackend::set_window_theme(const std::string& label, std::optional<Theme> theme) {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  // nullopt removes the page's choice, after which window_info() reports "light" again.
  it->second.theme = theme;
  return {};
}

base::Result<void, std::string> HeadlessBackend::set_window_geometry(const std::string& label, const WindowGeometry& g) {
  std::lock_guard lock(mu_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  WindowRecord& w = it->second;
  w.x = g.x;
  w.y = g.y;
  w.width = g.width;
  w.height = g.height;
  w.maximized = g.maximized;
  w.visible = g.visible;
  // Hiding takes the focus away, but showing does not restore it. The minimized and focused flags
  // in `g` are not applied.
  if (!g.visible) w.focused = false;
  w.decorated = g.decorated;
  w.fullscreen = g.fullscreen;
  return {};
}

void HeadlessBackend::show_dialog(DialogRequest request, DialogDone done) {
  DialogAnswerer answerer;
  {
    std::lock_guard lock(mu_);
    answerer = answerer_;
  }
  // The dialog is answered before this function returns. The answerer is copied out first because
  // mu_ is not recursive and it may well ask for a window's state.
  done(answerer ? answerer(request) : DialogAnswer{});
}

}  // namespace velloran::shell
