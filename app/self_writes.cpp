#include "app/self_writes.h"

namespace velloran::app {

void mark_self_write(AppState& state, const std::string& vault_path) {
  auto slot = state.vault().read();
  if (!*slot) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock((*slot)->self_writes->mu);
  (*slot)->self_writes->writes.insert_or_assign(vault_path, now);
}

core::ImageNameMap image_basename_snapshot(AppState& state) {
  std::shared_ptr<base::rt::RwLock<core::ImageNameMap>> images;
  {
    auto slot = state.vault().read();
    if (!*slot) return {};
    images = (*slot)->image_basenames;
  }
  return *images->read();
}

}  // namespace velloran::app
