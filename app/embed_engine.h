// The desktop program's embedding state, shared by the commands that declare it (hidden argument
// "engine") and the embed worker: the model folder chosen at start-up, the model loaded on first
// use, and the in-memory vector index of the open vault's active embeddings, kept current as
// vectors are stored (never rebuilt on a command's path).
//
// The model and the index have a mutex each; no code holds the two at once. Every embedding of
// the process runs under the model's mutex, which is held across loading and embedding: callers
// run the embedding operations on the blocking-task pool.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/db.h"
#include "core/embed_index.h"
#include "embed/embedder.h"
#include "embed/vector_index.h"
#include "embed/vector_index_keeper.h"

namespace velloran::app {

inline constexpr const char* kModelFileName = "model_q4.onnx";
inline constexpr const char* kTokenizerFileName = "tokenizer.json";

struct EmbedEngine {
  // The folder that holds "model_q4.onnx" and "tokenizer.json"; none disables embedding.
  std::optional<std::filesystem::path> model_dir;

  // The embedding model, loaded on first use and never unloaded.
  std::mutex model_mu;
  std::optional<embed::Embedder> embedder;
  // Whether the last try to load the model failed; read without the model's mutex, which an
  // embedding holds for long.
  std::atomic<bool> load_failed{false};

  // The vector index of one vault's index database, kept by a keeper bound to its pool.
  struct CachedIndex {
    core::db::Pool pool;
    std::shared_ptr<embed::VectorIndexKeeper> keeper;
  };
  std::mutex index_mu;
  std::optional<CachedIndex> index_cache;

  explicit EmbedEngine(std::optional<std::filesystem::path> model = std::nullopt) : model_dir(std::move(model)) {}
  EmbedEngine(const EmbedEngine&) = delete;
  EmbedEngine& operator=(const EmbedEngine&) = delete;
};

// What the shell manages: one engine for the process, shared with the worker.
using SharedEmbedEngine = std::shared_ptr<EmbedEngine>;

// The error of both embedding operations when the engine has no model folder.
inline constexpr const char* kModelNotAvailable = "embedding model not available";

// Whether meaning search has a model: a model folder whose model is loaded or not tried yet.
bool model_usable(const EmbedEngine& engine);

// One text with the query prompt (`is_query`) or the untitled document prompt: a list holding
// one vector. Loads the model first when it is not loaded yet (a failed load is tried again on
// the next call). Blocks for the whole load and embedding.
base::Result<std::vector<embed::Embedding>, embed::EmbedError> embed_query(EmbedEngine& engine, std::string_view text,
                                                                            bool is_query);
// Already prompted document texts: one vector per text, in order. Same loading and blocking.
base::Result<std::vector<embed::Embedding>, embed::EmbedError> embed_documents_task(
    EmbedEngine& engine, const std::vector<std::string>& prompts);

// The vector index of the vault whose database `conn` belongs to (`pool`), holding exactly the
// active vectors `conn` sees; a small change since is brought in on the caller's thread. Nothing
// when the engine has no model folder, or while no fitting index exists: a build then runs in
// the background and the caller answers from the stored vectors meanwhile.
std::shared_ptr<const embed::VectorIndex> cached_index(EmbedEngine& engine, const core::db::Pool& pool,
                                                       core::db::Connection& conn);

// Brings the index of the vault at `pool` up to date when there are active vectors: starts its
// build, or takes in what was stored since. Silent on every failure (the next call tries
// again); does nothing without a model folder.
void refresh_cached_index(EmbedEngine& engine, const core::db::Pool& pool);

// Forgets the vector index (searches that hold it keep their copy); the next use builds it for
// the vault open then. The model stays loaded.
void clear_cached_index(EmbedEngine& engine);

// The model folder: the first candidate folder holding an entry named "model_q4.onnx" whose
// metadata can be read (a folder of that name counts): `resource_dir`/resources/embeddinggemma,
// `resource_dir`/embeddinggemma (both skipped without a resource folder), then, relative to
// `working_dir`, resources/embeddinggemma and app/resources/embeddinggemma.
std::optional<std::filesystem::path> find_model_dir_in(const std::optional<std::filesystem::path>& resource_dir,
                                                       const std::filesystem::path& working_dir);
// The same with the program's own folder (from /proc/self/exe) as resource folder and the
// process's working folder.
std::optional<std::filesystem::path> find_model_dir();

}  // namespace velloran::app
