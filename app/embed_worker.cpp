#include "app/embed_worker.h"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/state.h"
#include "base/json.h"
#include "base/log.h"
#include "base/panic.h"
#include "core/index_lock.h"
#include "shell/runtime.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "velloran_lib::embed_worker";

std::int64_t count_or_zero(const core::db::Pool& pool, core::EmbeddingStatus status) {
  auto n = core::count_embeddings(pool, status);
  return n ? *n : 0;
}

// The worker's embedding step: the batch embedded as a task on the blocking-task pool, which the
// worker's thread waits for. An embedding error becomes "embed: {}", a failed task "join: {}".
core::EmbedStep blocking_step(EmbedDocuments documents) {
  return [documents = std::move(documents)](const std::vector<std::string>& prompts)
             -> base::Result<std::vector<std::vector<float>>, core::EmbedStepError> {
    auto task = shell::async_runtime().spawn_blocking([&documents, &prompts] { return documents(prompts); });
    auto joined = task.join();
    if (!joined) return base::fail(core::EmbedStepError{"join: " + joined.error().to_string(), false});
    if (!*joined) {
      const embed::EmbedError& e = joined->error();
      return base::fail(core::EmbedStepError{"embed: " + e.to_string(), e.is_engine()});
    }
    return std::move(**joined);
  };
}

struct CycleVault {
  core::db::Pool pool;
  fs::path root;
};

// The pool and root of the open vault, copied under the read lock, which is released at once.
std::optional<CycleVault> open_vault_of(const shell::AppHandle& app) {
  AppState* state = app.try_state<AppState>();
  if (state == nullptr) return std::nullopt;
  auto slot = state->vault().read();
  if (!*slot) return std::nullopt;
  return CycleVault{(*slot)->pool, (*slot)->root};
}

// The wait after the n-th cycle in a row that changed nothing: the error delay, doubled for each
// earlier one, at most the cap.
std::chrono::seconds failure_delay(unsigned n) {
  std::chrono::seconds d = kEmbedErrorDelay;
  for (unsigned i = 1; i < n && d < kEmbedErrorDelayCap; ++i) d *= 2;
  return std::min(d, kEmbedErrorDelayCap);
}

// What one hold of "index.lock" came to.
enum class Held { LockFailed, ReadFailed, Empty, Embedded };

}  // namespace

void emit_embed_progress(const shell::AppHandle& app, const core::db::Pool& pool,
                         std::optional<EmbedProgressSent>& last, base::rt::Clock::time_point now) {
  const EmbedProgress pair{count_or_zero(pool, core::EmbeddingStatus::Pending),
                           count_or_zero(pool, core::EmbeddingStatus::Active)};
  if (last && last->pair == pair) return;
  if (last && pair.first > 0 && now - last->at < kEmbedProgressInterval) return;
  last = EmbedProgressSent{pair, now};
  base::Json payload = base::Json::object();
  payload["pending"] = pair.first;
  payload["active"] = pair.second;
  (void)app.emit(kEmbedProgressEvent, payload);
}

void run_embed_worker(const shell::AppHandle& app, const SharedEmbedEngine& engine, EmbedWorkerOptions options) {
  if (!engine->model_dir) {
    base::log::warn(kTarget, "embed worker: model not found, embeddings disabled");
    return;
  }
  EmbedDocuments documents = std::move(options.embed);
  if (!documents) {
    documents = [engine](const std::vector<std::string>& prompts) { return embed_documents_task(*engine, prompts); };
  }
  const core::EmbedStep step = blocking_step(std::move(documents));
  const std::stop_token stop = options.stop;
  const auto wait = [&](std::chrono::nanoseconds d) { options.clock->sleep_for(d, stop); };

  std::optional<EmbedProgressSent> last;
  const auto progress = [&](const core::db::Pool& pool) {
    emit_embed_progress(app, pool, last, options.clock->now());
  };
  unsigned fruitless = 0;  // cycles in a row that changed no row
  while (!stop.stop_requested()) {
    const std::optional<CycleVault> vault = open_vault_of(app);
    if (!vault) {
      wait(kEmbedIdleDelay);
      continue;
    }
    if (count_or_zero(vault->pool, core::EmbeddingStatus::Pending) <= 0) {
      progress(vault->pool);
      refresh_cached_index(*engine, vault->pool);
      wait(kEmbedIdleDelay);
      continue;
    }

    progress(vault->pool);
    core::EmbedBatchOutcome outcome;
    Held held = Held::Empty;
    {
      auto lock = core::acquire_index_lock(vault->root, stop);
      if (!lock) {
        if (stop.stop_requested()) break;
        base::log::warn(kTarget, "embed worker: index lock failed", {{"error", lock.error().to_string()}});
        held = Held::LockFailed;
      } else if (auto batch = core::fetch_pending_batch(vault->pool, kEmbedBatchSize); !batch) {
        base::log::warn(kTarget, "embed worker: pending query failed", {{"error", batch.error().to_string()}});
        held = Held::ReadFailed;
      } else if (batch->empty()) {
        held = Held::Empty;
      } else {
        outcome = core::embed_pending_batch(vault->pool, std::move(*batch), step);
        held = Held::Embedded;
      }
    }
    // "index.lock" is free again: every wait below lets other writers in.
    if (held == Held::LockFailed || held == Held::ReadFailed) {
      wait(kEmbedErrorDelay);
      continue;
    }
    if (held == Held::Empty) continue;

    if (outcome.failed > 0) {
      base::log::warn(kTarget, "embed worker: batch had poisoned chunks", {{"ok", outcome.ok}, {"failed", outcome.failed}});
    }
    progress(vault->pool);
    if (outcome.engine_error || (outcome.ok == 0 && outcome.failed == 0)) {
      // The model is unusable, or nothing could be stored: the same rows would fail again at
      // once. They stay pending; the next try comes after a wait that grows while this lasts.
      ++fruitless;
      const auto delay = failure_delay(fruitless);
      base::log::warn(kTarget, "embed worker: no row embedded, waiting",
                      {{"error", outcome.engine_error.value_or("nothing stored")},
                       {"delay_s", static_cast<std::int64_t>(delay.count())}});
      wait(delay);
      continue;
    }
    fruitless = 0;
  }
}

void spawn_embed_worker(shell::AppHandle app, SharedEmbedEngine engine) {
  // A thread of its own: the loop waits most of its time (timers, "index.lock", the model), which
  // would hold a worker of the task pool for the whole run.
  std::thread([app = std::move(app), engine = std::move(engine)] {
    pthread_setname_np(pthread_self(), "embed-worker");
    base::run_reporting_panics([&] { run_embed_worker(app, engine); });
  }).detach();
}

}  // namespace velloran::app
