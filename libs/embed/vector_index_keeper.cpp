#include "embed/vector_index_keeper.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

#include "base/log.h"
#include "platform/process.h"

namespace velloran::embed {

namespace {

constexpr const char* kTarget = "velloran_embed::vector_index";

// Threads for a change a caller applies: a few hundred points at most, so a few threads.
constexpr unsigned kCallerThreads = 4;

}  // namespace

VectorIndexKeeper::VectorIndexKeeper(core::Pool pool, Options options)
    : pool_(std::move(pool)), options_(options), worker_([this](std::stop_token stop) { run(stop); }) {}

VectorIndexKeeper::~VectorIndexKeeper() {
  worker_.request_stop();
  {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  worker_.join();
}

void VectorIndexKeeper::start_build() {
  std::lock_guard lock(mu_);
  if (build_wanted_ || building_) return;
  build_wanted_ = true;
  cv_.notify_all();
}

VectorIndexKeeper::Stats VectorIndexKeeper::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void VectorIndexKeeper::wait_idle() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !build_wanted_ && !building_; });
}

void VectorIndexKeeper::run(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return build_wanted_ || stop.stop_requested(); });
      if (stop.stop_requested()) return;
      build_wanted_ = false;
      building_ = true;
    }
    build(stop);
    std::lock_guard lock(mu_);
    building_ = false;
    cv_.notify_all();
  }
}

void VectorIndexKeeper::build(std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  core::ActiveFingerprint fingerprint;
  std::size_t rows = 0;
  std::optional<VectorIndexBuilder> builder;
  {
    auto conn = pool_.acquire();
    if (!conn) {
      base::log::warn(kTarget, "vector index: build failed", {{"error", conn.error().to_string()}});
      return;
    }
    // Room for as many rows as were active a moment ago; the rows themselves and the fingerprint
    // come from one state of the table, each vector copied straight into the index.
    const auto expected = core::active_fingerprint(**conn);
    builder.emplace(expected ? static_cast<std::size_t>(std::max<std::int64_t>(expected->count, 0)) : 0);
    // The rows are linked as they are read: the reading is one thread's, the linking every one's.
    builder->link_while_adding(options_.build_threads, stop);
    auto read = core::read_active_vectors(**conn, [&](std::string_view hash, std::span<const std::uint8_t> vec) {
      builder->add_encoded(hash, vec);
      ++rows;
    });
    if (!read) {
      base::log::warn(kTarget, "vector index: build failed", {{"error", read.error().to_string()}});
      return;
    }
    fingerprint = *read;
  }
  const auto read_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  bool complete = true;
  VectorBuildTimes times;
  auto index = std::make_shared<VectorIndex>(builder->finish(options_.build_threads, stop, &complete, &times));
  builder.reset();
  if (!complete) {
    if (!stop.stop_requested()) base::log::warn(kTarget, "vector index: build failed", {{"error", "out of memory"}});
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  {
    std::lock_guard change(change_);
    std::lock_guard lock(mu_);
    index_ = std::move(index);
    fingerprint_ = fingerprint;
    ++stats_.builds;
  }
  // The build's threads freed their working memory (candidate lists, the rows' buffers) in small
  // pieces, as an index replaced here frees its own: without this the allocator keeps those
  // pages, and the process's resident size stays at the build's high water.
  platform::release_free_heap();
  base::log::info(kTarget, "vector index: built",
                  {{"count", static_cast<std::uint64_t>(rows)},
                   {"ms", static_cast<std::int64_t>(ms.count())},
                   {"read_ms", static_cast<std::int64_t>(read_ms.count())},
                   {"link_ms", times.link_ms},
                   {"exact_ms", times.exact_ms}});
}

std::shared_ptr<const VectorIndex> VectorIndexKeeper::current(core::db::Connection& conn) {
  // With mu_ held: counts the call and asks for a build unless one is wanted or under way.
  const auto nothing = [&] {
    ++stats_.unanswered;
    if (!build_wanted_ && !building_) {
      build_wanted_ = true;
      cv_.notify_all();
    }
    return std::shared_ptr<const VectorIndex>();
  };
  auto fp = core::active_fingerprint(conn);
  if (!fp) return nullptr;
  {
    std::lock_guard lock(mu_);
    if (!index_) return nothing();
    if (fingerprint_ == *fp) return index_;
  }
  std::lock_guard change(change_);
  {
    // Another caller may have brought the index up to date meanwhile.
    std::lock_guard lock(mu_);
    if (!index_) return nothing();
    if (fingerprint_ == *fp) return index_;
  }
  const bool caught_up = catch_up(conn);
  std::lock_guard lock(mu_);
  if (!caught_up || !index_) return nothing();
  if (vector_index_needs_rebuild(*index_) && !build_wanted_ && !building_) {
    build_wanted_ = true;
    cv_.notify_all();
  }
  return index_;
}

bool VectorIndexKeeper::catch_up(core::db::Connection& conn) {
  std::shared_ptr<VectorIndex> index;
  core::ActiveFingerprint since;
  {
    std::lock_guard lock(mu_);
    index = index_;
    since = fingerprint_;
  }
  if (!index) return false;

  core::ActiveFingerprint now;
  VectorChanges changes;
  // Everything read from one state of the table; a failure leaves the index as it was.
  auto read = conn.with_transaction([&](core::db::Connection& c) -> base::Result<bool, core::VaultError> {
    auto fp = core::active_fingerprint(c);
    if (!fp) return base::fail(fp.error());
    now = *fp;
    auto newer = core::count_active_after(c, since.max_updated_at);
    if (!newer) return base::fail(newer.error());
    if (static_cast<std::size_t>(*newer) > options_.caller_limit) return false;
    auto rows = core::load_active_after(c, since.max_updated_at);
    if (!rows) return base::fail(rows.error());
    changes.stored = std::move(*rows);
    std::size_t held = index->held();
    for (const auto& [hash, vec] : changes.stored) held += index->holds(hash) ? 0 : 1;
    if (held == static_cast<std::size_t>(now.count)) return true;
    // Rows were removed too, or stored with an older time than the index has seen (another
    // process's clock): compare the hashes themselves.
    auto active = core::load_active_hashes(c);
    if (!active) return base::fail(active.error());
    const std::unordered_set<std::string> active_set(active->begin(), active->end());
    std::unordered_set<std::string> stored_set;
    for (const auto& row : changes.stored) stored_set.insert(row.first);
    for (auto& hash : index->held_hashes()) {
      if (!active_set.contains(hash)) changes.removed.push_back(std::move(hash));
    }
    std::vector<std::string> missing;
    for (const auto& hash : *active) {
      if (!stored_set.contains(hash) && !index->holds(hash)) missing.push_back(hash);
    }
    if (changes.stored.size() + missing.size() > options_.caller_limit) return false;
    auto more = core::load_active_of(c, missing);
    if (!more) return base::fail(more.error());
    for (auto& row : *more) changes.stored.push_back(std::move(row));
    return true;
  });
  if (!read) {
    base::log::warn(kTarget, "vector index: reading the stored vectors failed", {{"error", read.error().to_string()}});
    return false;
  }
  if (!*read) return false;

  const AppliedChanges applied = apply_vector_changes(*index, changes, kCallerThreads);
  // The caller holds change_, so no build has replaced the index meanwhile.
  std::lock_guard lock(mu_);
  if (!applied.complete) {
    // The index no longer says what it holds: drop it; a build replaces it.
    index_.reset();
    return false;
  }
  fingerprint_ = now;
  ++stats_.changes_applied;
  stats_.points_added += applied.added;
  stats_.points_removed += applied.removed;
  return true;
}

}  // namespace velloran::embed
