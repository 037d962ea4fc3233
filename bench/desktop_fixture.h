// What the desktop command benchmarks share: a private home folder, the program's state over the
// headless shell backend, a vault of generated notes opened as the program opens one (without a
// folder watcher: nothing changes on disk while a benchmark runs), and command calls through the
// dispatcher as the front end makes them. Any failure ends the benchmark with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/commands/dispatch.h"
#include "app/embed_engine.h"
#include "app/open_vault.h"
#include "app/state.h"
#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "shell/app.h"
#include "shell/headless.h"

namespace velloran::bench {

[[noreturn]] inline void die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

class DesktopFixture {
 public:
  explicit DesktopFixture(const char* program) : program_(program) {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
  }

  [[noreturn]] void die(const std::string& what) const { bench::die(program_, what); }

  // Where the notes go before open().
  std::filesystem::path vault_folder() const { return home_.path() / "vault"; }

  // Starts the program's state over the headless backend and opens the vault folder (a full
  // scan indexes it), with the real folder watcher when `watch`. Returns the vault's canonical
  // root.
  std::filesystem::path open(bool watch = false) {
    shell::Builder builder;
    builder.manage(state_);
    builder.manage(engine_);
    auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
    if (!built) die(built.error());
    app_.emplace(std::move(*built));
    const auto root = std::filesystem::canonical(vault_folder());
    auto opened = watch ? app::open_vault(app_->handle(), state_, root, false)
                        : app::open_vault(app_->handle(), state_, root, false, app::OpenVaultOptions{no_watcher});
    if (!opened) die(opened.error().message);
    return root;
  }

  // One command through the dispatcher, waited for; an error answer ends the benchmark.
  base::Json call(const std::string& command, base::Json args = base::Json::object()) {
    auto promise = std::make_shared<std::promise<std::pair<bool, base::Json>>>();
    auto future = promise->get_future();
    shell::Responder responder(command, [promise](shell::InvokeResponse r) {
      promise->set_value({r.ok, std::get<base::Json>(r.body)});
    });
    shell::Invoke invoke(shell::InvokeRequest{command, std::move(args), shell::HeadlessBackend::main_page()},
                         responder);
    if (!app::dispatch_command(std::move(invoke), app_->handle())) die(command + " is no command");
    auto [ok, body] = future.get();
    if (!ok) die(fmt::format("{}: {}", command, body.dump()));
    return body;
  }

  app::AppState& state() { return state_; }
  shell::AppHandle handle() const { return app_->handle(); }

  core::Pool pool() {
    auto slot = state_.vault().read();
    return (*slot)->pool;
  }

 private:
  static base::Result<std::shared_ptr<app::VaultWatcher>, core::WatchPathError> no_watcher(const app::WatchTarget&) {
    return std::shared_ptr<app::VaultWatcher>();
  }

  const char* program_;
  base::testing::TempDir home_;
  app::AppState state_;
  app::SharedEmbedEngine engine_ = std::make_shared<app::EmbedEngine>();
  std::optional<shell::App> app_;
};

// The benchmarks' main: `setup` runs once after the command line is read, before the first
// benchmark. The process then ends at once, without destructors: the fixture is made once and
// lives as long as the process.
[[noreturn]] inline void run_benchmarks(int argc, char** argv, void (*setup)()) {
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::_Exit(0);
}

}  // namespace velloran::bench
