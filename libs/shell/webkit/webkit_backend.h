// The shell's window backend on WebKitGTK 4.1 (GTK 3): real windows with a web view each, the
// GTK main loop, and the three custom protocols of the shell (shell/protocol.h):
//
//   velloran://localhost/...  the application's pages from the compiled-in assets, with the
//                             content security policy and the page's hash sources;
//   asset://localhost/...     local files within the configured asset scope;
//   ipc://localhost/<command> the command bridge: a page POSTs the call's arguments (JSON, or
//                             raw bytes as application/octet-stream) and gets the answer back,
//                             status 200 for a success and 400 for a failure.
//
// The calling page of a bridge call is taken from the request's Origin header, which a page
// cannot forge, and the calling window from the web view the request came from; the shell's
// permission authority decides from both. Events reach the application's pages as the DOM event
// "velloran:event" on `window`, whose detail is {event, payload}. A window the user closes asks
// its page first (kCloseRequestedEvent in shell/backend.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "shell/backend.h"

namespace velloran::shell {

class WebKitBackend final : public Backend {
 public:
  // Initialises GTK on the calling thread, which must be the thread that later runs the loop.
  // Fails with a clear message when no display can be opened.
  static base::Result<std::shared_ptr<WebKitBackend>, std::string> create();

  ~WebKitBackend() override;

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
  // GTK's file chooser and message dialogs, modal to the asking window.
  void show_dialog(DialogRequest request, DialogDone done) override;

  // For tools and tests (any thread). Runs `body` as the body of an async function in the page
  // of window `label` and hands its awaited result over as JSON (undefined as null).
  using ScriptDone = std::function<void(base::Result<base::Json, std::string>)>;
  void run_in_page(const std::string& label, std::string body, ScriptDone done);
  // Writes a PNG of the visible part of the window's page.
  using SnapshotDone = std::function<void(base::Result<void, std::string>)>;
  void snapshot(const std::string& label, std::string png_path, SnapshotDone done);
  // The titles of the open dialogs of show_dialog; with `cancel`, each is answered as the user
  // cancelling it.
  void list_dialogs(bool cancel, std::function<void(std::vector<std::string>)> done);
  // Shows a page of another origin in a view of its own that is not a window of the application
  // but shares its protocols (the bridge included), under `label` for run_in_page and
  // page_title: `html` as the page at `uri`, or, when `html` is empty, whatever `uri` loads.
  void open_foreign_page(const std::string& label, std::string uri, std::string html);
  // The address and the title of a page ("<uri>\n<title>"): they tell what a page that runs no
  // script shows.
  void page_title(const std::string& label, std::function<void(base::Result<std::string, std::string>)> done);
  // Runs `f` on the loop thread.
  void on_loop_thread(std::function<void()> f);
  // Closes the window as its user does from the window manager (any thread): the page is asked
  // first (kCloseRequestedEvent).
  void close_as_user(const std::string& label);

  struct Impl;

 private:
  explicit WebKitBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace velloran::shell
