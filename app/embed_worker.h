// The embed worker: one background thread for the whole run of the desktop program that drains
// the queue of pending chunk embeddings of whichever vault is open, in batches of 8 under
// "index.lock", reports the queue with the event "embed://progress" {pending, active} when the
// pair changes (at most four times a second while the queue drains, and at once when it is
// empty), and keeps the vector index current while nothing is pending.
//
// A model that cannot be loaded (or gives nothing usable whatever the texts) leaves the rows
// pending: the worker waits, longer after each such failure up to a cap, and embeds the queue
// once the model works. Only a text that fails on its own is marked failed. A cycle that could
// store nothing (a read-only or full database) also waits before the same rows are tried again.
// The worker never sleeps while it holds "index.lock".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/embed_engine.h"
#include "base/result.h"
#include "base/rt/clock.h"
#include "core/db.h"
#include "shell/app.h"

namespace velloran::app {

inline constexpr const char* kEmbedProgressEvent = "embed://progress";

inline constexpr std::int64_t kEmbedBatchSize = 8;
// After a cycle with no open vault and after an idle cycle.
inline constexpr std::chrono::seconds kEmbedIdleDelay{3};
// After a failure to take "index.lock" or to read a batch; the first wait after a cycle that
// stored nothing, doubled after each further such cycle up to kEmbedErrorDelayCap.
inline constexpr std::chrono::seconds kEmbedErrorDelay{5};
inline constexpr std::chrono::seconds kEmbedErrorDelayCap{60};

// (pending, active).
using EmbedProgress = std::pair<std::int64_t, std::int64_t>;

// While rows are pending, events come at least this far apart: the first embedding of a vault
// changes the pair with every batch of 8, thousands of times, and the page needs a few a second.
inline constexpr std::chrono::milliseconds kEmbedProgressInterval{250};

// The last event sent: its pair and when.
struct EmbedProgressSent {
  EmbedProgress pair;
  base::rt::Clock::time_point at;
};

// Embeds one batch of document prompts, one vector per prompt in order.
using EmbedDocuments = std::function<base::Result<std::vector<embed::Embedding>, embed::EmbedError>(
    const std::vector<std::string>& prompts)>;

struct EmbedWorkerOptions {
  // Every wait of the worker goes through this clock and ends early when `stop` is requested.
  const base::rt::Clock* clock = &base::rt::steady_clock();
  std::stop_token stop;
  // What the blocking task of a batch runs (tests); embed_documents_task by default.
  EmbedDocuments embed;
};

// Starts the worker on a thread of its own, never stopped or waited for: it ends with the
// process (at once when the engine has no model folder).
void spawn_embed_worker(shell::AppHandle app, SharedEmbedEngine engine);

// The worker's loop; returns at once without a model folder, else when `options.stop` is
// requested (which the program never does).
void run_embed_worker(const shell::AppHandle& app, const SharedEmbedEngine& engine, EmbedWorkerOptions options = {});

// Counts the pending and active rows (a failed count as 0) and sends "embed://progress" when
// nothing was sent yet, or the pair differs from the last one sent and either nothing is pending
// or kEmbedProgressInterval has passed since (`now`); `last` then holds what was sent. A change
// held back goes out with a later call: the queue's final state, nothing pending, is always
// sent. A failed send is ignored.
void emit_embed_progress(const shell::AppHandle& app, const core::db::Pool& pool,
                         std::optional<EmbedProgressSent>& last, base::rt::Clock::time_point now);

}  // namespace velloran::app
