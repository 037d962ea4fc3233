// Test support: an application on the headless backend whose event loop runs on a thread of its
// own, with calls made as the page of window "main" makes them.
#pragma once

#include <chrono>
#include <future>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/headless.h"

namespace velloran::shell::testing {

// A context with the one window "main" at the start page, whose page is granted `keys`.
inline BuiltInContext main_window_context(const std::vector<std::string>& keys) {
  BuiltInContext ctx;
  ctx.config.identifier = "app.velloran.test";
  WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  ctx.config.windows = {main};
  for (const auto& key : keys) {
    ctx.permissions.allowed_commands[key] = {CommandGrant{GrantOrigin{}, {"main"}, {}, std::nullopt}};
  }
  return ctx;
}

inline BuiltInContext main_window_context(std::initializer_list<const char*> keys) {
  return main_window_context(std::vector<std::string>(keys.begin(), keys.end()));
}

class RunningApp {
 public:
  RunningApp(Builder builder, BuiltInContext ctx, std::shared_ptr<HeadlessBackend> backend = nullptr)
      : backend_(backend ? std::move(backend) : std::make_shared<HeadlessBackend>()) {
    auto built = builder.build(std::move(ctx), backend_);
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
    handle_ = app_->handle();
    loop_ = std::thread([this] { code_ = app_->run(); });
    // The loop has started once a main-thread task runs.
    std::promise<void> started;
    handle_->run_on_main_thread([&] { started.set_value(); });
    started.get_future().wait();
  }
  ~RunningApp() {
    if (loop_.joinable()) {
      handle_->exit(0);
      loop_.join();
    }
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Waits for the loop to end and answers its exit code.
  int join() {
    loop_.join();
    return code_;
  }

  HeadlessBackend& backend() { return *backend_; }
  AppHandle& app() { return *handle_; }

  InvokeResponse call(std::string command, base::Json args = base::Json::object(),
                      CallerContext from = HeadlessBackend::main_page()) {
    auto f = backend_->invoke(InvokeRequest{std::move(command), std::move(args), std::move(from)});
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("no answer");
    return f.get();
  }

 private:
  std::shared_ptr<HeadlessBackend> backend_;
  std::optional<App> app_;
  std::optional<AppHandle> handle_;
  std::thread loop_;
  int code_ = -1;
};

}  // namespace velloran::shell::testing
