#include "app/embed_engine.h"

#include <system_error>

#include "base/log.h"

namespace velloran::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "velloran_lib::embed_engine";

// Runs `fn` with the loaded model, loading it first when needed; the model's mutex is held
// throughout, so the process embeds one call at a time.
template <class F>
auto with_model(EmbedEngine& engine, F&& fn) -> decltype(fn(std::declval<embed::Embedder&>())) {
  std::lock_guard lock(engine.model_mu);
  if (!engine.embedder) {
    if (!engine.model_dir) return base::fail(embed::EmbedError::engine(kModelNotAvailable));
    auto loaded = embed::load_embedder(*engine.model_dir / kModelFileName, *engine.model_dir / kTokenizerFileName);
    // Nothing is remembered of a failure: the next call tries again, so a model repaired
    // meanwhile is picked up.
    engine.load_failed = !loaded;
    if (!loaded) return base::fail(std::move(loaded.error()));
    engine.embedder.emplace(std::move(*loaded));
    base::log::info(kTarget, "embed engine: model loaded");
  }
  return fn(*engine.embedder);
}

// The keeper of the index of `pool`'s vault: the cached one, or a new one replacing a keeper of
// another vault. The replaced keeper is released after the lock (its build thread is stopped
// and joined then).
std::shared_ptr<embed::VectorIndexKeeper> keeper_for(EmbedEngine& engine, const core::db::Pool& pool) {
  std::shared_ptr<embed::VectorIndexKeeper> keeper;
  std::optional<EmbedEngine::CachedIndex> replaced;
  {
    std::lock_guard lock(engine.index_mu);
    if (engine.index_cache && engine.index_cache->pool == pool) return engine.index_cache->keeper;
    keeper = std::make_shared<embed::VectorIndexKeeper>(pool);
    replaced = std::exchange(engine.index_cache, EmbedEngine::CachedIndex{pool, keeper});
  }
  return keeper;
}

}  // namespace

bool model_usable(const EmbedEngine& engine) { return engine.model_dir.has_value() && !engine.load_failed; }

base::Result<std::vector<embed::Embedding>, embed::EmbedError> embed_query(EmbedEngine& engine, std::string_view text,
                                                                            bool is_query) {
  return with_model(engine, [&](embed::Embedder& e) { return embed::embed_one(e, text, is_query); });
}

base::Result<std::vector<embed::Embedding>, embed::EmbedError> embed_documents_task(
    EmbedEngine& engine, const std::vector<std::string>& prompts) {
  return with_model(engine, [&](embed::Embedder& e) { return embed::embed_texts(e, prompts); });
}

std::shared_ptr<const embed::VectorIndex> cached_index(EmbedEngine& engine, const core::db::Pool& pool,
                                                       core::db::Connection& conn) {
  if (!engine.model_dir) return nullptr;
  return keeper_for(engine, pool)->current(conn);
}

void refresh_cached_index(EmbedEngine& engine, const core::db::Pool& pool) {
  if (!engine.model_dir) return;
  auto conn = pool.acquire();
  if (!conn) return;
  auto fingerprint = core::active_fingerprint(**conn);
  if (!fingerprint || fingerprint->count <= 0) return;
  keeper_for(engine, pool)->current(**conn);
}

void clear_cached_index(EmbedEngine& engine) {
  std::optional<EmbedEngine::CachedIndex> released;
  {
    std::lock_guard lock(engine.index_mu);
    released = std::exchange(engine.index_cache, std::nullopt);
  }
  // A keeper that nobody else holds stops its build and is freed here, outside the lock.
}

std::optional<fs::path> find_model_dir_in(const std::optional<fs::path>& resource_dir, const fs::path& working_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "resources/embeddinggemma");
    candidates.push_back(*resource_dir / "embeddinggemma");
  }
  candidates.push_back(working_dir / "resources/embeddinggemma");
  candidates.push_back(working_dir / "app/resources/embeddinggemma");
  for (auto& dir : candidates) {
    std::error_code ec;
    const fs::file_status st = fs::status(dir / kModelFileName, ec);
    if (!ec && st.type() != fs::file_type::not_found) return std::move(dir);
  }
  return std::nullopt;
}

std::optional<fs::path> find_model_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::optional<fs::path> resource_dir;
  if (!ec && exe.has_parent_path()) resource_dir = exe.parent_path();
  const fs::path working = fs::current_path(ec);
  return find_model_dir_in(resource_dir, ec ? fs::path(".") : working);
}

}  // namespace velloran::app
