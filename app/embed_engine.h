// The desktop program's embedding state, shared by the commands that declare it (hidden argument
// "engine") and the embed worker: the model folder chosen at start-up, the model loaded on first
// use, and the vector index of the open vault's active embeddings cached with the fingerprint it
// was built for.
//
// The model and the index cache have a mutex each; no code holds the two at once.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/embed_index.h"
#include "embed/embedder.h"
#include "embed/vector_index.h"

namespace velloran::app {

struct EmbedEngine {
  // The folder that holds "model_q4.onnx" and "tokenizer.json"; none disables embedding.
  std::optional<std::filesystem::path> model_dir;

  // The embedding model, loaded on first use; every embedding of the process runs under it.
  std::mutex model_mu;
  std::optional<embed::Embedder> embedder;

  struct CachedIndex {
    core::ActiveFingerprint fingerprint;
    std::shared_ptr<const embed::VectorIndex> index;
  };
  std::mutex index_mu;
  std::optional<CachedIndex> index_cache;

  explicit EmbedEngine(std::optional<std::filesystem::path> model = std::nullopt) : model_dir(std::move(model)) {}
  EmbedEngine(const EmbedEngine&) = delete;
  EmbedEngine& operator=(const EmbedEngine&) = delete;
};

// What the shell manages: one engine for the process, shared with the worker.
using SharedEmbedEngine = std::shared_ptr<EmbedEngine>;

// Forgets the cached vector index (searches that hold it keep their copy); the next use builds
// it from the vault open then. The model and the worker are not touched.
void clear_cached_index(EmbedEngine& engine);

}  // namespace velloran::app
