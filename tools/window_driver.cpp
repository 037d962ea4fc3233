// window_driver: the desktop program on its real window (WebKitGTK), driven from outside for the
// tests that need a display. It runs the program's start-up on the WebKit backend with the
// compiled-in front end, like `velloran` does, and reads JSON lines on standard input:
//
//   {"id": 1, "js": "<body of an async function>"}   runs in the page of window "main"
//   {"id": 2, "snapshot": "/tmp/page.png"}           writes a PNG of the visible page
//   {"id": 3, "emit": "test://event", "payload": …}  the back end sends an event
//   {"id": 4, "window": "state"}                     where window "main" is and how it shows
//   {"id": 5, "window": "hide"}                      hides window "main"
//   {"id": 6, "window": "move", "x": …, "y": …, "width": …, "height": …, "decorated": …}
//                                                    moves and sizes it (each field optional)
//   {"id": 6, "window": "close"}                     closes window "main" as its user does (the
//                                                    page is asked first)
//   {"id": 6, "dialogs": "list"}                     the titles of the open dialogs
//   {"id": 7, "dialogs": "cancel"}                   cancels them; their titles
//   {"id": 8, "foreign": "f", "uri": …, "html": …}   a page of another origin in a view "f" of
//                                                    its own (not a window of the program): the
//                                                    html as the page at uri, or what uri loads
//   {"id": 9, "js": "…", "page": "f"}                runs in that view's page instead
//   {"id": 10, "title": "f"}                         "<uri>\n<title>" of a view's page
//
// With VELLORAN_DRIVER_UPDATER set to a JSON object ({"endpoints": […], "pubkey": "…"}), the
// updater asks those endpoints and checks with that key instead of the built-in ones.
//
// Each gets {"id": …, "ok": <result>} or {"id": …, "err": "<text>"} on standard output; log lines
// go to standard error. At the end of input the program ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "base/json.h"
#include "shell/webkit/webkit_backend.h"

using velloran::base::Json;
namespace shell = velloran::shell;

namespace {

std::mutex out_mu;

void reply(const Json& id, const char* side, Json value) {
  const std::string text = velloran::base::json_text(Json{{"id", id}, {side, std::move(value)}}) + "\n";
  std::lock_guard lock(out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void serve(shell::WebKitBackend& backend, const shell::AppHandle& app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Json request = Json::parse(line, nullptr, false);
    const Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
    const auto done = [id](velloran::base::Result<Json, std::string> r) {
      if (r) {
        reply(id, "ok", std::move(*r));
      } else {
        reply(id, "err", r.error());
      }
    };
    if (request.is_object() && request.contains("js") && request["js"].is_string()) {
      backend.run_in_page(request.value("page", "main"), request["js"].get<std::string>(), done);
    } else if (request.is_object() && request.contains("foreign") && request["foreign"].is_string()) {
      backend.open_foreign_page(request["foreign"].get<std::string>(), request.value("uri", ""), request.value("html", ""));
      done(Json(nullptr));
    } else if (request.is_object() && request.contains("title") && request["title"].is_string()) {
      backend.page_title(request["title"].get<std::string>(), [done](velloran::base::Result<std::string, std::string> t) {
        if (t) {
          done(Json(std::move(*t)));
        } else {
          done(velloran::base::fail(t.error()));
        }
      });
    } else if (request.is_object() && request.contains("snapshot") && request["snapshot"].is_string()) {
      backend.snapshot("main", request["snapshot"].get<std::string>(), [done](velloran::base::Result<void, std::string> r) {
        if (r) {
          done(Json(nullptr));
        } else {
          done(velloran::base::fail(r.error()));
        }
      });
    } else if (request.is_object() && request.contains("emit") && request["emit"].is_string()) {
      const auto sent = app.emit(request["emit"].get<std::string>(), request.value("payload", Json(nullptr)));
      if (sent) {
        done(Json(nullptr));
      } else {
        done(velloran::base::fail(sent.error()));
      }
    } else if (request.is_object() && request.value("window", "") == "state") {
      backend.on_loop_thread([&backend, done] {
        auto g = backend.window_geometry("main");
        if (!g) return done(velloran::base::fail(g.error()));
        done(Json{{"x", g->x},
                  {"y", g->y},
                  {"width", g->width},
                  {"height", g->height},
                  {"maximized", g->maximized},
                  {"visible", g->visible},
                  {"decorated", g->decorated},
                  {"fullscreen", g->fullscreen},
                  {"minimized", g->minimized},
                  {"focused", g->focused}});
      });
    } else if (request.is_object() && request.value("window", "") == "close") {
      backend.close_as_user("main");
      done(Json(nullptr));
    } else if (request.is_object() && request.value("window", "") == "hide") {
      if (auto window = app.get_window("main"); !window) {
        done(velloran::base::fail(std::string("window_driver: no window \"main\"")));
      } else if (auto hidden = window->hide(); !hidden) {
        done(velloran::base::fail(hidden.error()));
      } else {
        done(Json(nullptr));
      }
    } else if (request.is_object() && request.value("window", "") == "move") {
      auto window = app.get_window("main");
      auto g = window ? window->geometry()
                      : velloran::base::Result<shell::WindowGeometry, std::string>(std::unexpected("no window \"main\""));
      if (g) {
        g->x = request.value("x", g->x);
        g->y = request.value("y", g->y);
        g->width = request.value("width", g->width);
        g->height = request.value("height", g->height);
        g->decorated = request.value("decorated", g->decorated);
        if (auto moved = window->set_geometry(*g); !moved) g = std::unexpected(moved.error());
      }
      done(g ? velloran::base::Result<Json, std::string>(Json(nullptr)) : velloran::base::fail(g.error()));
    } else if (request.is_object() && (request.value("dialogs", "") == "list" || request.value("dialogs", "") == "cancel")) {
      backend.list_dialogs(request["dialogs"] == "cancel",
                           [done](std::vector<std::string> titles) { done(Json(std::move(titles))); });
    } else {
      reply(id, "err",
            "window_driver: a request needs \"js\", \"snapshot\", \"emit\", \"window\", \"dialogs\", \"foreign\" or "
            "\"title\"");
    }
  }
}

}  // namespace

int main() {
  velloran::app::start_panic_log_and_logging(velloran::base::log::Output::Stderr);
  auto backend = shell::WebKitBackend::create();
  if (!backend) {
    std::fprintf(stderr, "window_driver: %s\n", backend.error().c_str());
    return 1;
  }
  std::shared_ptr<shell::WebKitBackend> webkit = *backend;
  shell::App app = velloran::app::build_desktop_app(webkit, [](shell::BuiltInContext& ctx) {
    const char* updater = std::getenv("VELLORAN_DRIVER_UPDATER");
    if (updater == nullptr) return;
    Json settings = Json::parse(updater, nullptr, false);
    if (!settings.is_object()) {
      std::fprintf(stderr, "window_driver: VELLORAN_DRIVER_UPDATER is not a JSON object\n");
      std::exit(2);
    }
    ctx.config.plugins["updater"] = std::move(settings);
  });
  const shell::AppHandle handle = app.handle();
  std::thread reader;
  handle.run_on_main_thread([&] {
    reader = std::thread([&] {
      serve(*webkit, handle);
      handle.exit(0);
    });
  });
  const int code = app.run();
  // Tests that let the page end the program wait for this line before they close the input.
  std::fprintf(stderr, "window_driver: the event loop ended with %d\n", code);
  if (reader.joinable()) reader.join();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
