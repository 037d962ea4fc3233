#include "app/embed_engine.h"

namespace velloran::app {

void clear_cached_index(EmbedEngine& engine) {
  std::shared_ptr<const embed::VectorIndex> released;
  {
    std::lock_guard lock(engine.index_mu);
    if (engine.index_cache) released = std::move(engine.index_cache->index);
    engine.index_cache.reset();
  }
  // An index that nobody else holds is freed here, outside the lock.
}

}  // namespace velloran::app
