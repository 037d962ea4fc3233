// desktop_driver: the desktop program's back end with no window and no display, for tests. It
// runs the program's start-up (panic log, logging, shell, setup hook) on the headless backend and
// speaks JSON lines:
//
//   in:  {"id": 1, "cmd": "vault_status", "args": {}}
//   out: {"id": 1, "ok": <result>}   or   {"id": 1, "err": <error>}
//        {"event": "vault://changed", "payload": ...}
//
//   in:  {"id": 2, "window": "main"}                      the window's state as the shell left it
//        {"id": 3, "window": "main", "user": "minimize"}  the user minimises it first
//   out: {"id": 2, "ok": {"visible": …, "minimized": …, "focused": …, "requests": ["show", …]}}
//
// An error is the command's IpcError object, or a text for the shell's own refusals (unknown
// command, undecodable arguments). Log lines go to standard error. Data folders come from the
// environment as for the program. At the end of input it waits for every pending reply, writes
// it, and ends.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "base/json.h"
#include "shell/headless.h"

using velloran::base::Json;
namespace shell = velloran::shell;

namespace {

// One line per message, whole, whatever thread writes it.
class Output {
 public:
  void line(const Json& message) {
    const std::string text = velloran::base::json_text(message) + "\n";
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

void serve_requests(shell::HeadlessBackend& backend, const shell::AppHandle& handle, Output& out, Pending& pending) {
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request;
    try {
      request = Json::parse(text);
    } catch (const Json::exception& e) {
      out.line({{"id", nullptr}, {"err", std::string("desktop_driver: not a JSON request: ") + e.what()}});
      continue;
    }
    const Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
    if (request.is_object() && request.contains("window") && request["window"].is_string()) {
      const std::string label = request["window"].get<std::string>();
      if (request.value("user", "") == "minimize") backend.minimize_window(label);
      // Main-thread tasks run in order: the record is read after the user's action.
      pending.add();
      handle.run_on_main_thread([&backend, &out, &pending, id, label] {
        if (const auto w = backend.window(label)) {
          out.line({{"id", id},
                    {"ok", {{"visible", w->visible}, {"minimized", w->minimized}, {"focused", w->focused},
                            {"requests", w->requests}}}});
        } else {
          out.line({{"id", id}, {"err", "desktop_driver: no window " + label}});
        }
        pending.done();
      });
      continue;
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.line({{"id", id}, {"err", "desktop_driver: a request needs \"cmd\" with the command's name"}});
      continue;
    }
    Json args = request.contains("args") ? request["args"] : Json::object();
    pending.add();
    backend.invoke(shell::InvokeRequest{request["cmd"].get<std::string>(), std::move(args),
                                        shell::HeadlessBackend::main_page()},
                   [&out, &pending, id](shell::InvokeResponse response) {
                     const char* side = response.ok ? "ok" : "err";
                     if (const Json* body = std::get_if<Json>(&response.body)) {
                       out.line({{"id", id}, {side, *body}});
                     } else {
                       const auto& bytes = std::get<shell::Bytes>(response.body);
                       out.line({{"id", id}, {side, Json::binary(bytes)}});
                     }
                     pending.done();
                   });
  }
}

}  // namespace

int main() {
  velloran::app::start_panic_log_and_logging(velloran::base::log::Output::Stderr);
  auto backend = std::make_shared<shell::HeadlessBackend>();
  Output out;
  // Events reach every window's page; the program has the one window "main".
  backend->set_event_sink([&out](const std::string& window, const shell::PageEvent& event) {
    if (window == "main") out.line({{"event", event.name}, {"payload", event.payload}});
  });
  shell::App app = velloran::app::build_desktop_app(backend);
  const shell::AppHandle handle = app.handle();
  Pending pending;
  std::thread reader;
  // Requests are read once the loop runs (after the setup hook), so none is refused for want of
  // a running application.
  handle.run_on_main_thread([&] {
    reader = std::thread([&] {
      serve_requests(*backend, handle, out, pending);
      pending.wait_all();
      handle.exit(0);
    });
  });
  const int code = app.run();
  if (reader.joinable()) reader.join();
  // Background tasks (a vault's maintenance, its lock-state sync) may still be running: the
  // process ends as the program's does, without tearing down the libraries under them. Every
  // database write is committed already and every output line flushed.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
