// Test support for the vault lifecycle: a temporary home, an application on the headless
// backend with the application state and the embed engine managed, the events it sends, a
// stand-in for the folder watcher, the vault folders, and calls through the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/embed_engine.h"
#include "app/open_vault.h"
#include "app/state.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "core/db.h"
#include "core/vault.h"
#include "platform/testing/scoped_env.h"
#include "shell/app.h"
#include "shell/headless.h"

namespace velloran::app::testing {

// Every event the application sent, in order; waits for one to arrive.
class EventLog {
 public:
  void add(const shell::Event& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<shell::Event> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<base::Json> payloads(std::string_view name) const {
    std::vector<base::Json> out;
    for (const auto& e : all()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Waits until `count` events of that name have arrived (10 s at most).
  bool wait_for(std::string_view name, std::size_t count = 1) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name ? 1 : 0;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<shell::Event> events_;
};

// Stands for the folder watcher: records each start; a handle's release marks it stopped.
struct FakeWatcher {
  struct Started {
    WatchTarget target;
    std::shared_ptr<std::atomic<bool>> stopped;
  };
  std::mutex mu;
  std::vector<Started> starts;
  bool fail = false;

  WatcherStart starter() {
    return [this](const WatchTarget& target) -> base::Result<std::shared_ptr<VaultWatcher>, core::WatchPathError> {
      if (fail) return base::fail(core::WatchPathError{core::WatchPathError::Kind::Io, target.root.string(), "no watch"});
      auto stopped = std::make_shared<std::atomic<bool>>(false);
      {
        std::lock_guard lock(mu);
        starts.push_back(Started{target, stopped});
      }
      auto owner = std::shared_ptr<void>(nullptr, [stopped](void*) { *stopped = true; });
      return std::shared_ptr<VaultWatcher>(owner, nullptr);
    };
  }
};

struct Answer {
  bool ok = false;
  base::Json body;
};

class VaultAppTest : public ::testing::Test {
 protected:
  VaultAppTest() {
    env_.set("HOME", (home_ / "home").string())
        .set("XDG_DATA_HOME", (home_ / "data").string())
        .set("XDG_CONFIG_HOME", (home_ / "config").string())
        .set("VELLORAN_LOG", std::nullopt);
    shell::Builder builder;
    builder.manage(state_);
    builder.manage(engine_);
    auto built = builder.build(shell::BuiltInContext{}, std::make_shared<shell::HeadlessBackend>());
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(*built));
    for (auto name : {"vault://changed", "vault://opened", "vault://onboarding", "vault://locks-changed"}) {
      app().listen(name, [this](const shell::Event& e) { events_.add(e); });
    }
  }

  // Closes the open vault, so that background work of the test ends with it.
  ~VaultAppTest() override {
    auto slot = state_.vault().write();
    if (*slot) {
      (*slot)->pool.close();
      slot->reset();
    }
  }

  shell::AppHandle app() const { return app_->handle(); }

  // A vault folder below the temporary home with the given files.
  std::filesystem::path make_vault(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const auto root = home_ / name;
    std::filesystem::create_directories(root);
    for (const auto& [rel, text] : files) write(root, rel, text);
    return std::filesystem::canonical(root);
  }

  static void write(const std::filesystem::path& root, const std::string& rel, const std::string& text) {
    const auto path = root / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  base::Result<VaultStatus, IpcError> open(const std::filesystem::path& root, bool has_obsidian = false) {
    return open_vault(app(), state_, root, has_obsidian, OpenVaultOptions{watcher_.starter()});
  }

  // The open vault's pool (a clone), or none.
  std::optional<core::Pool> open_pool() {
    auto slot = state_.vault().read();
    if (!*slot) return std::nullopt;
    return (*slot)->pool;
  }

  template <class T>
  std::optional<T> query_one(const std::string& sql) {
    auto pool = open_pool();
    if (!pool) return std::nullopt;
    auto conn = pool->acquire();
    if (!conn) return std::nullopt;
    auto v = (*conn)->query_one<T>(sql);
    if (!v) return std::nullopt;
    return *v;
  }

  void exec(const std::string& sql) {
    auto pool = open_pool();
    ASSERT_TRUE(pool);
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().to_string();
  }

  // A command through the dispatcher, as the front end calls it.
  Answer call(const std::string& command, base::Json args = base::Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell::Responder responder(command, [promise](shell::InvokeResponse r) {
      promise->set_value(Answer{r.ok, std::get<base::Json>(r.body)});
    });
    shell::Invoke invoke(shell::InvokeRequest{command, std::move(args), shell::HeadlessBackend::main_page()}, responder);
    EXPECT_TRUE(dispatch_command(std::move(invoke), app())) << command;
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return future.get();
  }

  std::filesystem::path data_dir_of(const std::filesystem::path& root) { return core::vault_data_dir(root).value(); }

  base::testing::TempDir home_;
  platform::testing::ScopedEnv env_;
  AppState state_;
  SharedEmbedEngine engine_ = std::make_shared<EmbedEngine>();
  FakeWatcher watcher_;
  EventLog events_;
  std::optional<shell::App> app_;
};

}  // namespace velloran::app::testing
